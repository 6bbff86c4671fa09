// Does what the sanitizers exist to catch, so that a sanitizer build can show
// it really is one: "heap" reads past a heap buffer, "signed" overflows a
// signed integer, "float" converts a float beyond any int. Built without
// sanitizers it just returns.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char* argv[]) {
  volatile size_t index = size_t(argc) + 14;  // 16 with one argument, unknown to the compiler
  if (argc == 2 && std::strcmp(argv[1], "heap") == 0) {
    auto buffer = std::make_unique<char[]>(16);
    std::printf("%d\n", buffer[index]);
  } else if (argc == 2 && std::strcmp(argv[1], "signed") == 0) {
    volatile int big = 2147483647;
    std::printf("%d\n", big + int(index - 15));
  } else if (argc == 2 && std::strcmp(argv[1], "float") == 0) {
    volatile float huge = 1e30f * float(index);
    std::printf("%d\n", static_cast<int>(huge));
  }
  return 0;
}
