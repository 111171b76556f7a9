// vorn_access_tray, the desktop companion of the service. Until it is built it only says so, so that the
// service has a program of this name to keep in its install folder.
#include <cstdio>

int main() {
  std::fputs("Vorn Access 系統列程式尚未提供（not built yet）\n", stderr);
  return 1;
}
