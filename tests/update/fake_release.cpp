// vorn_fake_release: a release offered to the install, whose `version` answers as VORN_FAKE_RELEASE says, so one
// program (a real executable on every system) plays each new program the install's self-test meets:
//   (unset)        prints the offered version and ends with 0;
//   says:<text>    prints the text instead;
//   fails          prints the offered version and ends with 1;
//   garbled        prints a byte that is no UTF-8;
//   hangs          never answers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "version") return 2;
  const char* behaviour = std::getenv("VORN_FAKE_RELEASE");
  const std::string b = behaviour ? behaviour : "";
  if (b == "hangs") {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }
  if (b == "garbled") {
    std::fputs("\xff\n", stdout);
    return 0;
  }
  std::puts(b.starts_with("says:") ? b.c_str() + 5 : VORN_NEXT_VERSION);
  return b == "fails" ? 1 : 0;
}
