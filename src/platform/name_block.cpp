#include "platform/name_block.h"

#include <algorithm>
#include <new>

#include "platform/mapped_allocator.h"

namespace {

// The first chunk's bytes; each next one is twice the last, up to the most.
// Most folders hold a few dozen names: a small first chunk keeps what they
// hold ahead of the report close to their names' bytes.
constexpr size_t kFirstChunk = 512;
constexpr size_t kMostChunk = 256 * 1024;

}  // namespace

struct NameBlock::Chunk {
  Chunk* next;
  size_t size;  // its bytes, this head included
  size_t used;  // its bytes in use, this head included
};

namespace {

constexpr size_t kChunkHead = sizeof(void*) * 4;
static_assert(kChunkHead >= 3 * sizeof(size_t), "the head holds a Chunk");

unsigned char* RecordsOf(const void* chunk) {
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(chunk)) +
         kChunkHead;
}

}  // namespace

void NameRef::CopyTo(char16_t* out) const {
  const size_t units = size();
  const unsigned char* at = record_ + kHead;
  if (!wide()) {
    for (size_t i = 0; i < units; ++i) out[i] = at[i];
    return;
  }
  for (size_t i = 0; i < units; ++i) {
    out[i] = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
  }
}

void NameRef::AppendTo(std::u16string& text) const {
  const size_t start = text.size();
  text.resize(start + size());
  CopyTo(text.data() + start);
}

std::u16string NameRef::Text() const {
  std::u16string text;
  AppendTo(text);
  return text;
}

NameBlock::NameBlock(NameBlock&& other) noexcept
    : first_(other.first_),
      last_(other.last_),
      count_(other.count_),
      bytes_(other.bytes_) {
  other.first_ = other.last_ = nullptr;
  other.count_ = other.bytes_ = 0;
}

NameBlock::NameBlock(const NameBlock& other) {
  try {
    std::u16string text;
    for (const NameRef name : other) {
      text.clear();
      name.AppendTo(text);
      Add(text, name.plain_file());
    }
  } catch (...) {
    Clear();  // no destructor runs for a block not made
    throw;
  }
}

NameBlock& NameBlock::operator=(const NameBlock& other) {
  if (this != &other) *this = NameBlock(other);
  return *this;
}

NameBlock& NameBlock::operator=(NameBlock&& other) noexcept {
  if (this != &other) {
    Clear();
    std::swap(first_, other.first_);
    std::swap(last_, other.last_);
    std::swap(count_, other.count_);
    std::swap(bytes_, other.bytes_);
  }
  return *this;
}

void NameBlock::Add(std::u16string_view name, bool plain_file) {
  const bool wide = std::any_of(name.begin(), name.end(),
                                [](char16_t unit) { return unit >= 0x100; });
  const size_t record = NameRef::kHead + name.size() * (wide ? 2 : 1);
  if (!last_ || last_->size - last_->used < record) {
    size_t size = last_ ? std::min(2 * last_->size, kMostChunk) : kFirstChunk;
    size = std::max(size, kChunkHead + record);
    void* const memory = TakeMemory(size);
    if (!memory) throw std::bad_alloc();
    Chunk* const chunk = new (memory) Chunk{nullptr, size, kChunkHead};
    (last_ ? last_->next : first_) = chunk;
    last_ = chunk;
    bytes_ += size;
  }
  unsigned char* const at =
      reinterpret_cast<unsigned char*>(last_) + last_->used;
  at[0] = static_cast<unsigned char>(name.size() & 0xFF);
  at[1] = static_cast<unsigned char>(name.size() >> 8);
  at[2] = static_cast<unsigned char>((plain_file ? NameRef::kPlainFile : 0) |
                                     (wide ? NameRef::kWide : 0));
  at[3] = 0;
  unsigned char* units = at + NameRef::kHead;
  for (const char16_t unit : name) {
    *units++ = static_cast<unsigned char>(unit & 0xFF);
    if (wide) *units++ = static_cast<unsigned char>(unit >> 8);
  }
  last_->used += record;
  ++count_;
}

void NameBlock::Clear() {
  for (Chunk* chunk = first_; chunk;) {
    Chunk* const next = chunk->next;
    GiveMemory(chunk, chunk->size);
    chunk = next;
  }
  first_ = last_ = nullptr;
  count_ = bytes_ = 0;
}

NameBlock::Iterator& NameBlock::Iterator::operator++() {
  const Chunk* chunk = static_cast<const Chunk*>(chunk_);
  const NameRef name(at_);
  at_ += NameRef::kHead + name.size() * ((at_[2] & NameRef::kWide) ? 2 : 1);
  --left_;
  if (left_ > 0 &&
      at_ == reinterpret_cast<const unsigned char*>(chunk) + chunk->used) {
    chunk = chunk->next;
    chunk_ = chunk;
    at_ = RecordsOf(chunk);
  }
  return *this;
}

NameBlock::Iterator NameBlock::begin() const {
  Iterator it;
  it.left_ = count_;
  if (first_) {
    it.chunk_ = first_;
    it.at_ = RecordsOf(first_);
  }
  return it;
}

NameBlock::Iterator NameBlock::end() const { return Iterator(); }
