#include "analysis/builtin_vocabulary.h"

#include <cstddef>

// The file's bytes, placed in read-only data by the assembler; its path comes
// from the build (ORBISK_BUILTIN_VOCABULARY_PATH).
asm(R"(
  .section .rodata
  .balign 16
  .globl orbisk_builtin_vocabulary_start
  .hidden orbisk_builtin_vocabulary_start
orbisk_builtin_vocabulary_start:
  .incbin ")" ORBISK_BUILTIN_VOCABULARY_PATH R"("
  .globl orbisk_builtin_vocabulary_end
  .hidden orbisk_builtin_vocabulary_end
orbisk_builtin_vocabulary_end:
  .byte 0
  .previous
)");

extern "C" {
__attribute__((visibility("hidden"))) extern const char orbisk_builtin_vocabulary_start[];
__attribute__((visibility("hidden"))) extern const char orbisk_builtin_vocabulary_end[];
}

namespace orbisk::analysis {

std::string_view BuiltinVocabulary() {
  return std::string_view(
      orbisk_builtin_vocabulary_start,
      static_cast<size_t>(orbisk_builtin_vocabulary_end - orbisk_builtin_vocabulary_start));
}

}  // namespace orbisk::analysis
