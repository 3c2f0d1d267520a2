// An engine that fails on the Nth call: it wraps another engine, counts every
// call made through the workspaces, databases, record sets and fields it
// hands out, and throws the engine error 3000 on call number `fail_at`
// (from 1) instead of passing it on. Every other call passes through, so
// that a caller's clean-up still runs. For fault tests of the actions.
#ifndef VELTRO_TESTS_SUPPORT_FAILING_ENGINE_H_
#define VELTRO_TESTS_SUPPORT_FAILING_ENGINE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace veltro {
namespace testing {

// Injects one failure into a run of database calls by wrapping each object in a decorator that
// ticks a counter before it forwards. The engine makes the counter and hands it down through
// workspace, database, record set and field, so one count runs across all of them in call order.
// Because the tick comes first, the failing call never reaches the wrapped object. A few plain
// getters forward without a tick.
class CallCounter {
 public:
  explicit CallCounter(int fail_at) : fail_at_(fail_at) {}
  void Tick() {
    // Throws on equality, not from the limit onwards: with fail_at 3, calls 1 and 2 pass, 3 throws
    // and 4 passes again. With fail_at 0 nothing is thrown, since the first comparison already
    // sees 1, so such a run can simply measure the number of calls.
    if (++calls_ == fail_at_) throw GatewayError(db::kErrEngine, "Injected failure.");
  }
  int calls() const { return calls_; }

 private:
  int fail_at_;
  int calls_ = 0;
};

// Refers to a field owned elsewhere, so it must not be used once the wrapped record set is gone.
// Reading the name is not counted; reading or setting the value is.
class FailingField : public db::Field {
 public:
  FailingField(db::Field& inner, std::shared_ptr<CallCounter> counter)
      : inner_(inner), counter_(std::move(counter)) {}
  const std::string& Name() const override { return inner_.Name(); }
  db::Value GetValue() const override {
    counter_->Tick();
    return inner_.GetValue();
  }
  void SetValue(const std::string& text) override {
    counter_->Tick();
    inner_.SetValue(text);
  }

 private:
  db::Field& inner_;
  std::shared_ptr<CallCounter> counter_;
};

class FailingRecordset : public db::Recordset {
 public:
  FailingRecordset(std::unique_ptr<db::Recordset> inner, std::shared_ptr<CallCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  int FieldCount() const override {
    counter_->Tick();
    return inner_->FieldCount();
  }
  // Fetching a field and using it are separate calls: FieldAt(0).GetValue() adds two to the count,
  // and the fault can land on either.
  db::Field& FieldAt(int index) override {
    counter_->Tick();
    return Wrap(&inner_->FieldAt(index));
  }
  db::Field* FieldByName(std::string_view name) override {
    counter_->Tick();
    db::Field* field = inner_->FieldByName(name);
    // A missing field stays null rather than being wrapped, yet the lookup has been counted.
    return field == nullptr ? nullptr : &Wrap(field);
  }
  void MoveFirst() override {
    Pass([&] { inner_->MoveFirst(); });
  }
  void MoveNext() override {
    Pass([&] { inner_->MoveNext(); });
  }
  void MoveLast() override {
    Pass([&] { inner_->MoveLast(); });
  }
  bool Eof() const override {
    counter_->Tick();
    return inner_->Eof();
  }
  bool Bof() const override {
    counter_->Tick();
    return inner_->Bof();
  }
  int64_t RecordCount() const override {
    counter_->Tick();
    return inner_->RecordCount();
  }
  int64_t AbsolutePosition() const override {
    counter_->Tick();
    return inner_->AbsolutePosition();
  }
  db::Bookmark Bookmark() const override {
    counter_->Tick();
    return inner_->Bookmark();
  }
  void MoveToBookmark(const db::Bookmark& bookmark) override {
    Pass([&] { inner_->MoveToBookmark(bookmark); });
  }
  void AddNew() override {
    Pass([&] { inner_->AddNew(); });
  }
  void Edit() override {
    Pass([&] { inner_->Edit(); });
  }
  void Update() override {
    Pass([&] { inner_->Update(); });
  }
  void Delete() override {
    Pass([&] { inner_->Delete(); });
  }
  void Close() override {
    Pass([&] { inner_->Close(); });
  }

 private:
  // When Tick throws, call is not run, so a failure injected into Update or MoveNext leaves the
  // wrapped record set as it was.
  template <typename F>
  void Pass(F call) {
    counter_->Tick();
    call();
  }
  db::Field& Wrap(db::Field* field) {
    // The first request for a field adds an empty slot, which the next line fills. Later requests
    // for the same inner field get the same wrapper, so references handed out earlier stay valid
    // while this record set lives.
    std::unique_ptr<FailingField>& wrapper = fields_[field];
    if (!wrapper) wrapper = std::make_unique<FailingField>(*field, counter_);
    return *wrapper;
  }

  std::unique_ptr<db::Recordset> inner_;
  std::shared_ptr<CallCounter> counter_;
  std::map<db::Field*, std::unique_ptr<FailingField>> fields_;
};

class FailingDatabase : public db::Database {
 public:
  FailingDatabase(std::unique_ptr<db::Database> inner, std::shared_ptr<CallCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::unique_ptr<db::Recordset> OpenRecordset(const std::string& source, int type,
                                               int options) override {
    counter_->Tick();
    return Wrap(inner_->OpenRecordset(source, type, options));
  }
  std::unique_ptr<db::Recordset> OpenRecordset(
      const std::string& select, const std::vector<std::string>& parameters) override {
    counter_->Tick();
    return Wrap(inner_->OpenRecordset(select, parameters));
  }
  bool HasTable(const std::string& name) override {
    counter_->Tick();
    return inner_->HasTable(name);
  }
  void Close() override {
    // A failure injected here skips the wrapped Close; inner_ is still released when this object
    // is destroyed.
    counter_->Tick();
    inner_->Close();
  }

 private:
  // Passes the shared counter on, so calls on several open record sets add to one count.
  std::unique_ptr<db::Recordset> Wrap(std::unique_ptr<db::Recordset> set) {
    return std::make_unique<FailingRecordset>(std::move(set), counter_);
  }

  std::unique_ptr<db::Database> inner_;
  std::shared_ptr<CallCounter> counter_;
};

class FailingWorkspace : public db::Workspace {
 public:
  FailingWorkspace(std::unique_ptr<db::Workspace> inner, std::shared_ptr<CallCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::unique_ptr<db::Database> OpenDatabase(const db::DatabaseLocation& location, bool exclusive,
                                             bool read_only) override {
    counter_->Tick();
    return Wrap(inner_->OpenDatabase(location, exclusive, read_only));
  }
  std::unique_ptr<db::Database> OpenDatabase(const std::string& name, bool exclusive,
                                             bool read_only) override {
    counter_->Tick();
    return Wrap(inner_->OpenDatabase(name, exclusive, read_only));
  }
  // Forwarded without a tick, so asking for the user name does not shift the number of a later
  // call.
  const std::string& UserName() const override { return inner_->UserName(); }
  void Close() override {
    counter_->Tick();
    inner_->Close();
  }

 private:
  std::unique_ptr<db::Database> Wrap(std::unique_ptr<db::Database> database) {
    return std::make_unique<FailingDatabase>(std::move(database), counter_);
  }

  std::unique_ptr<db::Workspace> inner_;
  std::shared_ptr<CallCounter> counter_;
};

class FailingEngine : public db::Engine {
 public:
  // A new workspace does not reset the count, so a second run with a fresh count needs a new
  // engine.
  FailingEngine(std::unique_ptr<db::Engine> inner, int fail_at)
      : inner_(std::move(inner)), counter_(std::make_shared<CallCounter>(fail_at)) {}
  bool WritesRecords() const override { return inner_->WritesRecords(); }
  bool HasWorkgroups() const override { return inner_->HasWorkgroups(); }
  void UseWorkgroupOf(const db::DatabaseLocation& location) override {
    inner_->UseWorkgroupOf(location);
  }
  // Sign-on is not counted: the count starts with the workspace's first call.
  std::unique_ptr<db::Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                                 const std::string& password) override {
    return std::make_unique<FailingWorkspace>(inner_->CreateWorkspace(name, user, password),
                                              counter_);
  }
  // The calls counted so far.
  int calls() const { return counter_->calls(); }

 private:
  std::unique_ptr<db::Engine> inner_;
  std::shared_ptr<CallCounter> counter_;
};

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_FAILING_ENGINE_H_
