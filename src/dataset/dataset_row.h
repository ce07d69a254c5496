// One row of the result dataset, stored compactly: a single allocation holding
// the cell count, the end offset of every cell (top bit set for NULL) and the
// cell bytes one after the other.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

class TRow {
 public:
  TRow() = default;
  TRow(const TRow& o) { *this = o; }
  TRow(TRow&&) noexcept = default;
  TRow& operator=(TRow&&) noexcept = default;
  TRow& operator=(const TRow& o) {
    if (this != &o) {
      if (!o.data_) {
        data_.reset();
      } else {
        size_t n = o.ByteSize();
        data_ = std::make_unique_for_overwrite<uint32_t[]>((n + 3) / 4);
        std::memcpy(data_.get(), o.data_.get(), n);
      }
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
  const char* Bytes() const { return reinterpret_cast<const char*>(data_.get() + 1 + data_[0]); }
  std::unique_ptr<uint32_t[]> data_;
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
  TRow Finish() const {
    TRow r;
    size_t n = ends_.size();
    size_t total = sizeof(uint32_t) * (1 + n) + bytes_.size();
    r.data_ = std::make_unique_for_overwrite<uint32_t[]>((total + 3) / 4);
    r.data_[0] = static_cast<uint32_t>(n);
    if (n) std::memcpy(r.data_.get() + 1, ends_.data(), n * sizeof(uint32_t));
    if (!bytes_.empty()) std::memcpy(r.data_.get() + 1 + n, bytes_.data(), bytes_.size());
    return r;
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

inline TRow TRow::FromValues(const std::vector<std::optional<std::string>>& values) {
  TRowBuilder b;
  for (const auto& v : values) v ? b.Add(*v) : b.AddNull();
  return b.Finish();
}

}  // namespace dorvan
