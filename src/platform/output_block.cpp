#include "platform/output_block.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"
#include "platform/text_codec.h"

void OutputBlock::AddLine(std::u16string_view shown) {
  const size_t before = bytes_.size();
  try {
    AppendLineBytes(bytes_, shown);
    ends_.push_back(bytes_.size());
  } catch (const std::bad_alloc&) {
    bytes_.resize(before);
    throw;
  }
}

void OutputBlock::AddPrompt(std::u16string_view shown) {
  AddLine(shown);
  bytes_.resize(bytes_.size() - 2);  // no line end after a prompt
  ends_.back() = bytes_.size();
}

bool OutputBlock::WriteOut(const WriteShape& shape,
                           const std::function<bool(std::string_view)>& write) {
  const std::string_view bytes = bytes_;
  bool written = true;
  size_t next = 0;  // the first line end past at
  for (size_t at = 0; at < bytes.size() && written;) {
    size_t end;
    if (shape.whole_lines) {
      // The first line always, even one longer than the shape allows (an
      // empty prompt ends no line).
      while (ends_[next] <= at) ++next;
      end = ends_[next++];
      while (next < ends_.size() && ends_[next] - at <= shape.most_bytes) {
        end = ends_[next++];
      }
    } else {
      end = at + std::min(bytes.size() - at, shape.most_bytes);
    }
    written = write(bytes.substr(at, end - at));
    at = end;
  }
  bytes_.clear();
  ends_.clear();
  return written;
}

namespace {

// The block of standard output. Only the report's thread prints.
OutputBlock& Block() {
  static OutputBlock block;
  return block;
}

}  // namespace

void PrintLine(std::u16string_view text) {
  OutputBlock& block = Block();
  block.AddLine(ShownLineText(text));
  if (block.size() >= kOutputBlockSize) FlushOutput();
}

void PrintPrompt(std::u16string_view prompt) {
  Block().AddPrompt(ShownLineText(prompt));
}

void FlushOutput() {
  OutputBlock& block = Block();
  if (block.size() == 0) return;
  if (!block.WriteOut(StandardOutputShape(), WriteStandardOutput)) {
    Fail(kWriteFailure);
  }
}
