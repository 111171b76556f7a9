#pragma once
// Whether the system refuses to remove, rename or replace a file SQLite holds open: Windows does, as SQLite opens
// its files without delete sharing; POSIX systems never do. Tests of a file changed under a kept connection state
// each system's meaning with it.
namespace vorn::test {

#ifdef _WIN32
inline constexpr bool kHeldFileIsLocked = true;
#else
inline constexpr bool kHeldFileIsLocked = false;
#endif

}  // namespace vorn::test
