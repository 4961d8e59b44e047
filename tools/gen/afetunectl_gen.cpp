// afetunectl-gen: what is generated from afetunectl's own tables at build
// time. `afetunectl-gen verbs OUT` writes the verb names, in the order of the
// verb table, on one line for the bash completion.

#include <cstdio>
#include <cstring>

#include "ctl/verbs.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "verbs") != 0) {
    std::fprintf(stderr, "usage: afetunectl-gen verbs OUT\n");
    return 2;
  }
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  const char* separator = "";
  for (const ctl::verb& v : ctl::verb_table()) {
    std::fprintf(out, "%s%s", separator, v.name);
    separator = " ";
  }
  std::fputc('\n', out);
  return std::fclose(out) == 0 ? 0 : 1;
}
