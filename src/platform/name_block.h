// A listing's names, held together in one block: no text of its own per
// name. The block grows chunk by chunk and never moves a name, so a name's
// place stays valid for the block's life; a name never straddles two
// chunks. Each name is a record of a four-byte head (its length in 16-bit
// units, its flags and a tag that its user may set) and its units: one byte
// each when every unit is below 0x100, two otherwise. Every length is told
// in 16-bit units and every unit is given as one, so that names measure and
// compare as the 16-bit texts they stand for.
//
// The first chunks are small and taken from the heap, for the many small
// folders; the bigger ones are mappings of their own (mapped_allocator.h),
// which go back to the system whole when the block is freed.
#ifndef LINECOUNT_PLATFORM_NAME_BLOCK_H_
#define LINECOUNT_PLATFORM_NAME_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One name of a block, by the place of its record; valid while the block
// holds it. Default-made, it is no name and must not be read.
class NameRef {
 public:
  NameRef() = default;
  explicit NameRef(const unsigned char* record) : record_(record) {}

  size_t size() const { return record_[0] | (record_[1] << 8); }
  bool plain_file() const { return (record_[2] & kPlainFile) != 0; }
  uint8_t tag() const { return record_[3]; }
  char16_t operator[](size_t i) const {
    if (!wide()) return record_[kHead + i];
    return static_cast<char16_t>(record_[kHead + 2 * i] |
                                 (record_[kHead + 2 * i + 1] << 8));
  }
  // Writes the units to out, which has room for size() of them.
  void CopyTo(char16_t* out) const;
  void AppendTo(std::u16string& text) const;
  std::u16string Text() const;

  const unsigned char* record() const { return record_; }

  static constexpr size_t kHead = 4;
  static constexpr unsigned char kPlainFile = 1;
  static constexpr unsigned char kWide = 2;

 private:
  bool wide() const { return (record_[2] & kWide) != 0; }
  const unsigned char* record_ = nullptr;
};

class NameBlock {
 public:
  NameBlock() = default;
  ~NameBlock() { Clear(); }
  NameBlock(NameBlock&& other) noexcept;
  NameBlock& operator=(NameBlock&& other) noexcept;
  // A copy holds the same names in blocks of its own, their tags cleared.
  NameBlock(const NameBlock& other);
  NameBlock& operator=(const NameBlock& other);

  // Adds name, of at most 65,535 units as every system's names are, at the
  // end, with whether the listing shows it as a plain file. Throws
  // std::bad_alloc, the block as it was, when there is no memory for a chunk.
  void Add(std::u16string_view name, bool plain_file);

  // Frees every chunk.
  void Clear();

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The bytes the chunks take, whether used or not.
  size_t bytes() const { return bytes_; }

  // Sets the tag of name, one of this block's.
  static void SetTag(NameRef name, uint8_t tag) {
    const_cast<unsigned char*>(name.record())[3] = tag;
  }

  // The names in the order they were added.
  class Iterator {
   public:
    NameRef operator*() const { return NameRef(at_); }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const {
      return left_ != other.left_;
    }

   private:
    friend class NameBlock;
    const unsigned char* at_ = nullptr;
    const void* chunk_ = nullptr;
    size_t left_ = 0;  // names from here to the end
  };
  Iterator begin() const;
  Iterator end() const;

 private:
  struct Chunk;
  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
  size_t count_ = 0;
  size_t bytes_ = 0;
};

#endif  // LINECOUNT_PLATFORM_NAME_BLOCK_H_
