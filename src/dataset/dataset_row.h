// One row of the result dataset, stored compactly: a single allocation holding
// the cell count, the end offset of every cell (top bit set for NULL) and the
// cell bytes one after the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

class TRowArena;

class TRow {
 public:
  TRow() = default;
  ~TRow() { Release(); }
  TRow(const TRow& o) { *this = o; }
  TRow(TRow&& o) noexcept : data_(o.data_), owned_(o.owned_) {
    o.data_ = nullptr;
    o.owned_ = false;
  }
  TRow& operator=(TRow&& o) noexcept {
    if (this != &o) {
      Release();
      data_ = o.data_;
      owned_ = o.owned_;
      o.data_ = nullptr;
      o.owned_ = false;
    }
    return *this;
  }
  // A copy owns its bytes, wherever the original's live.
  TRow& operator=(const TRow& o) {
    if (this != &o) {
      uint32_t* copy = nullptr;
      if (o.data_) {
        size_t n = o.ByteSize();
        copy = new uint32_t[(n + 3) / 4];
        std::memcpy(copy, o.data_, n);
      }
      Release();
      data_ = copy;
      owned_ = copy != nullptr;
    }
    return *this;
  }

  size_t size() const { return data_ ? data_[0] : 0; }
  bool IsNull(size_t i) const { return (data_[1 + i] & kNull) != 0; }
  std::string_view Get(size_t i) const {
    uint32_t begin = i == 0 ? 0 : (data_[i] & ~kNull);
    uint32_t end = data_[1 + i] & ~kNull;
    return std::string_view(Bytes() + begin, end - begin);
  }
  std::optional<std::string_view> Value(size_t i) const {
    if (IsNull(i)) return std::nullopt;
    return Get(i);
  }
  // Bytes this row holds (header and cells).
  size_t ByteSize() const {
    size_t n = size();
    return sizeof(uint32_t) * (1 + n) + (n ? (data_[n] & ~kNull) : 0);
  }
  static TRow FromValues(const std::vector<std::optional<std::string>>& values);
  std::vector<std::optional<std::string>> ToValues() const {
    std::vector<std::optional<std::string>> v(size());
    for (size_t i = 0; i < size(); ++i)
      if (!IsNull(i)) v[i] = std::string(Get(i));
    return v;
  }

 private:
  friend class TRowBuilder;
  static constexpr uint32_t kNull = 0x80000000u;
  const char* Bytes() const { return reinterpret_cast<const char*>(data_ + 1 + data_[0]); }
  void Release() {
    if (owned_) delete[] data_;
    data_ = nullptr;
    owned_ = false;
  }
  // Either a block of its own (owned_) or a place in a TRowArena, which
  // outlives the row.
  uint32_t* data_ = nullptr;
  bool owned_ = false;
};

// The rows of one load, carved from a few large blocks instead of one
// allocation each. Rows made here must not outlive the arena or its Clear.
class TRowArena {
 public:
  uint32_t* Allocate(size_t words) {
    if (words > capacity_ - used_) {
      capacity_ = std::max<size_t>(words, kBlockWords);
      blocks_.push_back(std::unique_ptr<uint32_t[]>(new uint32_t[capacity_]));
      used_ = 0;
    }
    uint32_t* p = blocks_.back().get() + used_;
    used_ += words;
    return p;
  }
  void Clear() {
    blocks_.clear();
    used_ = capacity_ = 0;
  }
  size_t BlockCount() const { return blocks_.size(); }

 private:
  static constexpr size_t kBlockWords = size_t{1} << 16;  // 256 KB
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  size_t used_ = 0, capacity_ = 0;
};

// Collects the cells of one row in reusable buffers, then makes the row.
class TRowBuilder {
 public:
  void Clear() { bytes_.clear(), ends_.clear(); }
  // Appends to the cell being built; EndCell closes it.
  std::string& Buffer() { return bytes_; }
  void EndCell(bool isNull) {
    ends_.push_back(static_cast<uint32_t>(bytes_.size()) | (isNull ? TRow::kNull : 0u));
  }
  void Add(std::string_view v) { bytes_.append(v), EndCell(false); }
  void AddNull() { EndCell(true); }
  size_t CellCount() const { return ends_.size(); }
  // A row that owns its bytes.
  TRow Finish() const {
    TRow r;
    r.data_ = new uint32_t[Words()];
    r.owned_ = true;
    Fill(r.data_);
    return r;
  }
  // A row whose bytes live in the arena.
  TRow Finish(TRowArena& arena) const {
    TRow r;
    r.data_ = arena.Allocate(Words());
    Fill(r.data_);
    return r;
  }

 private:
  size_t Words() const { return (sizeof(uint32_t) * (1 + ends_.size()) + bytes_.size() + 3) / 4; }
  void Fill(uint32_t* data) const {
    size_t n = ends_.size();
    data[0] = static_cast<uint32_t>(n);
    if (n) std::memcpy(data + 1, ends_.data(), n * sizeof(uint32_t));
    if (!bytes_.empty()) std::memcpy(data + 1 + n, bytes_.data(), bytes_.size());
  }
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

inline TRow TRow::FromValues(const std::vector<std::optional<std::string>>& values) {
  TRowBuilder b;
  for (const auto& v : values) v ? b.Add(*v) : b.AddNull();
  return b.Finish();
}

}  // namespace dorvan
