// An in-memory record set for the renderer's unit tests. It counts its moves
// and, like the engine, knows its full count only after MoveLast.
#ifndef VELTRO_TESTS_REPORT_MEMORY_RECORDSET_H_
#define VELTRO_TESTS_REPORT_MEMORY_RECORDSET_H_

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace veltro {
namespace testing {

using Cell = std::optional<std::string>;  // nullopt is Null
using Row = std::vector<Cell>;

class MemoryRecordset : public db::Recordset {
 public:
  MemoryRecordset(std::vector<std::string> names, std::vector<Row> rows) : rows_(std::move(rows)) {
    for (size_t i = 0; i < names.size(); ++i) {
      fields_.push_back(std::make_unique<MemoryField>(this, names[i], i));
    }
  }

  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  db::Field& FieldAt(int index) override { return *fields_.at(index); }
  db::Field* FieldByName(std::string_view name) override {
    for (auto& f : fields_) {
      if (f->Name() == name) return f.get();
    }
    return nullptr;
  }

  void MoveFirst() override {
    Require(!rows_.empty());
    Go(0);
  }
  void MoveNext() override {
    Require(!Eof());
    Go(pos_ + 1);
  }
  // Like a streamed result, reaching the last record steps over every row
  // on the way; going back to the first is a single rewind.
  void MoveLast() override {
    Require(!rows_.empty());
    counted_all_ = true;
    moves_ += std::max<int64_t>(Size() - 1 - pos_, 1) - 1;
    Go(Size() - 1);
  }
  bool Eof() const override { return rows_.empty() || pos_ >= Size(); }
  bool Bof() const override { return rows_.empty() || pos_ < 0; }
  int64_t RecordCount() const override {
    if (rows_.empty()) return 0;
    return counted_all_ ? Size() : seen_;
  }
  int64_t AbsolutePosition() const override { return (pos_ < 0 || pos_ >= Size()) ? -1 : pos_; }
  db::Bookmark Bookmark() const override { return db::Bookmark(std::to_string(pos_)); }
  void MoveToBookmark(const db::Bookmark& bookmark) override { Go(std::stoll(bookmark.key())); }
  void AddNew() override {}
  void Edit() override {}
  void Update() override {}
  void Delete() override {}
  void Close() override {}

  int64_t moves() const { return moves_; }
  int64_t values_read() const { return values_read_; }

 private:
  class MemoryField : public db::Field {
   public:
    MemoryField(MemoryRecordset* set, std::string name, size_t index)
        : set_(set), name_(std::move(name)), index_(index) {}
    const std::string& Name() const override { return name_; }
    db::Value GetValue() const override { return set_->ValueAt(index_); }
    void SetValue(const std::string&) override {}

   private:
    MemoryRecordset* set_;
    std::string name_;
    size_t index_;
  };

  int64_t Size() const { return static_cast<int64_t>(rows_.size()); }
  static void Require(bool ok) {
    if (!ok) throw GatewayError(db::kErrNoCurrentRecord, "No current record.");
  }
  void Go(int64_t pos) {
    ++moves_;
    pos_ = pos;
    if (pos_ + 1 > seen_) seen_ = pos_ + 1;
  }
  db::Value ValueAt(size_t index) const {
    Require(pos_ >= 0 && pos_ < Size());
    ++values_read_;
    const Cell& cell = rows_[pos_].at(index);
    return cell ? db::Value::Text(*cell) : db::Value();
  }

  std::vector<std::unique_ptr<MemoryField>> fields_;
  std::vector<Row> rows_;
  int64_t pos_ = 0;
  int64_t seen_ = 1;
  bool counted_all_ = false;
  int64_t moves_ = 0;
  mutable int64_t values_read_ = 0;
};

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_REPORT_MEMORY_RECORDSET_H_
