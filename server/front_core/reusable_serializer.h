// One serializer per thread and type, reused across records. A fresh serializer's document
// takes a 64 KiB memory pool on first use; one per journal record made every input pay a
// large allocation and its page faults.
#pragma once

#include <cstddef>

namespace lm {

// The thread's serializer of type S, with an empty document and a cleared null flag. Not
// reentrant: a record's declaration must not write another record through it.
template <typename S>
S& ReusableSerializer() {
  constexpr std::size_t kPoolLimit = std::size_t{1} << 20;
  thread_local S s;
  s.doc->SetNull();
  // The pool only grows while the document is reused; drop it now and then.
  if (s.doc->GetAllocator().Size() > kPoolLimit) s.doc->GetAllocator().Clear();
  s.has_null = false;
  return s;
}

}  // namespace lm
