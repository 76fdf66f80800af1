#include "db/param_store.h"

#include <cstring>

#include "common/log.h"

namespace nuv::db {

namespace {

const char* column_of(bool text) { return text ? "Param_String_Value" : "Param_Integer_Value"; }

// The statements of the library's parameter tables, written out once: a table's name is a
// constant of the library, so its statements are too. Each is the text the composing
// forms below make for that table; a table not listed here is composed at each call.
struct ParamStatements {
  const char* table;
  const char* select[2];  // by column_of(false), column_of(true)
  const char* insert[2];
  const char* update[2];
  const char* remove;
};

#define NUV_PARAM_STATEMENTS(table)                                                        \
  {                                                                                        \
    table,                                                                                 \
        {"SELECT Param_Integer_Value FROM " table " WHERE Param_Name = ?",                 \
         "SELECT Param_String_Value FROM " table " WHERE Param_Name = ?"},                 \
        {"INSERT INTO " table " (Param_Name, Param_Integer_Value) VALUES (?, ?)",          \
         "INSERT INTO " table " (Param_Name, Param_String_Value) VALUES (?, ?)"},          \
        {"UPDATE " table " SET Param_Integer_Value = ? WHERE Param_Name = ?",              \
         "UPDATE " table " SET Param_String_Value = ? WHERE Param_Name = ?"},              \
        "DELETE FROM " table " WHERE Param_Name = ?"                                       \
  }
constexpr ParamStatements kWrittenOut[] = {NUV_PARAM_STATEMENTS("param"),
                                           NUV_PARAM_STATEMENTS("pbm_param")};
#undef NUV_PARAM_STATEMENTS

const ParamStatements* written_out(const ParamTable& t) noexcept {
  for (const ParamStatements& s : kWrittenOut) {
    if (std::strcmp(s.table, t.table) == 0) return &s;
  }
  return nullptr;
}

// The getter: its lines, its statement, and each row's value into *out. `read` runs the
// statement (the one-call read pattern, or a session's connection) and answers whether
// the value may be taken as read.
template <class Out, class Read>
int get_with(const ParamTable& t, const char* name, Out* out, bool text, size_t capacity,
             Read&& read) noexcept {
  const char* tag = t.file.tag;
  log_err("I:%s:get cfg param \n", tag);
  if (name == nullptr || out == nullptr) {
    log_err("I:%s:input param invalid \n", tag);
    return 1;
  }
  StatementBuffer sql;
  if (!nuv::allocated(sql, tag)) return 1;
  const ParamStatements* written = written_out(t);
  if (written != nullptr ? !sql.assign(written->select[text])
                         : !sql.compose("SELECT %s FROM %s WHERE Param_Name = ?", column_of(text),
                                        t.table)) {
    return 1;
  }
  auto take = [&](const Row& row) {
    if constexpr (sizeof(Out) == 1) {
      row.get_text(0, out, capacity);
    } else {
      row.get_int(0, *out);
    }
    return true;
  };
  const Value values[] = {Value(name)};
  if (!read(sql.c_str(), Values(values), call_row<decltype(take)>, row_context(take))) return 1;
  log_err("I:%s:get cfg param success \n", tag);
  return 0;
}

// The one-call getter: a read that did not finish (a busy database, a failed step) reads
// as no value; only a file that cannot be opened is a failure.
template <class Out>
int get(const ParamTable& t, const char* name, Out* out, bool text, size_t capacity) noexcept {
  return get_with(t, name, out, text, capacity,
                  [&](const char* sql, Values values, RowFn on_row, void* ctx) {
                    return query(t.file, sql, values, on_row, ctx) == ReadStatus::kOk;
                  });
}

constexpr const char kInsertSql[] = "INSERT INTO %s (Param_Name, %s) VALUES (?, ?)";
constexpr const char kUpdateSql[] = "UPDATE %s SET %s = ? WHERE Param_Name = ?";

bool compose_write(StatementBuffer& sql, bool is_update, const ParamTable& t, bool text) noexcept {
  if (const ParamStatements* written = written_out(t)) {
    return sql.assign(is_update ? written->update[text] : written->insert[text]);
  }
  return is_update ? sql.compose(kUpdateSql, t.table, column_of(text))
                   : sql.compose(kInsertSql, t.table, column_of(text));
}

// The write pattern for one statement: `what` names the operation in the log lines.
int write_one(const ParamTable& t, const char* what, bool is_update, bool text,
              std::initializer_list<Value> values) noexcept {
  const char* tag = t.file.tag;
  StatementBuffer sql;
  if (!nuv::allocated(sql, tag)) return 1;
  int rc = 1;
  if (compose_write(sql, is_update, t, text)) rc = open_exec_bound(t.file, sql.c_str(), values);
  if (rc == 0) {
    log_err("I:%s:%s cfg param success \n", tag, what);
  } else {
    log_err("I:%s:%s cfg param failed \n", tag, what);
  }
  return rc;
}

// The two statements of a set on the transaction's connection: every row of the name
// deleted, then its one row inserted. Stops at the first that fails.
int set_on(Transaction& tx, StatementBuffer& sql, const ParamTable& t, const char* name,
           Value value, bool text) noexcept {
  const ParamStatements* written = written_out(t);
  if (written != nullptr ? !sql.assign(written->remove)
                         : !sql.compose("DELETE FROM %s WHERE Param_Name = ?", t.table)) {
    return 1;
  }
  if (tx.exec(sql.c_str(), {Value(name)}) != 0) return 1;
  if (!compose_write(sql, false, t, text)) return 1;
  return tx.exec(sql.c_str(), {Value(name), value});
}

bool set_arguments_valid(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", t.file.tag);
    return false;
  }
  return true;
}

void log_set_result(const ParamTable& t, int rc) noexcept {
  if (rc == 0) {
    log_err("I:%s:set cfg param success \n", t.file.tag);
  } else {
    log_err("I:%s:set cfg param failed \n", t.file.tag);
  }
}

// A set in a transaction of its own: a reader finds the old row or the new one, never
// none and never both, and a failure leaves the old value.
int set(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (!set_arguments_valid(t, name, value, text)) return 1;
  const char* tag = t.file.tag;
  log_err("I:%s:set cfg param \n", tag);
  StatementBuffer sql;
  if (!nuv::allocated(sql, tag)) return 1;
  int rc = 1;
  {
    Transaction tx(t.file);
    if (tx && tx.begin() == 0 && set_on(tx, sql, t, name, value, text) == 0) rc = tx.commit();
  }  // not committed: rolled back
  log_set_result(t, rc);
  return rc;
}

// A getter on the transaction's connection. Unlike the one-call getter, a read that did
// not finish (a file still locked after the wait, a failed step) is a failure: the caller
// must not take it for a missing value.
template <class Out>
int get_on(Transaction& tx, const ParamTable& t, const char* name, Out* out, bool text,
           size_t capacity) noexcept {
  return get_with(t, name, out, text, capacity,
                  [&](const char* sql, Values values, RowFn on_row, void* ctx) {
                    return tx.read(sql, values, on_row, ctx);
                  });
}

int insert(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", t.file.tag);
    return 1;
  }
  log_err("I:%s:insert cfg param \n", t.file.tag);
  return write_one(t, "insert", false, text, {Value(name), value});
}

int update(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", t.file.tag);
    return 1;
  }
  log_err("I:%s:update cfg param \n", t.file.tag);
  return write_one(t, "update", true, text, {value, Value(name)});
}

}  // namespace

int param_get_int(const ParamTable& t, const char* name, int32_t* out) noexcept {
  return get(t, name, out, false, 0);
}
int param_get_text(const ParamTable& t, const char* name, char* out, size_t capacity) noexcept {
  return get(t, name, out, true, capacity);
}
int param_set_int(const ParamTable& t, const char* name, int32_t value) noexcept {
  return set(t, name, Value(value), false);
}
int param_set_text(const ParamTable& t, const char* name, const char* value) noexcept {
  return set(t, name, Value(value), true);
}
int param_insert_int(const ParamTable& t, const char* name, int32_t value) noexcept {
  return insert(t, name, Value(value), false);
}
int param_insert_text(const ParamTable& t, const char* name, const char* value) noexcept {
  return insert(t, name, Value(value), true);
}
int param_update_int(const ParamTable& t, const char* name, int32_t value) noexcept {
  return update(t, name, Value(value), false);
}
int param_update_text(const ParamTable& t, const char* name, const char* value) noexcept {
  return update(t, name, Value(value), true);
}

FlagSession::FlagSession(const ParamTable& t) noexcept : t_(t), tx_(t.file, lookup_wait()) {}

FlagSession::~FlagSession() {
  if (locked_) (void)tx_.commit();  // the clear; nothing else is written
}

template <class Get, class Final, class Reset>
int FlagSession::take(Get&& get, Final&& is_final, Reset&& reset) noexcept {
  if (!tx_ || get() != 0) return 1;
  if (!is_final()) return 0;
  // A final value is taken under the write lock and read again: what is cleared then is
  // what this reader saw, not a value another process stored in between. When the lock
  // cannot be had, nothing can be cleared and the value stays for the next reader.
  if (tx_.begin() != 0) return 0;
  locked_ = true;
  reset();
  return get();
}

int FlagSession::take_int(const char* name, int32_t* value, bool (*is_final)(int32_t)) noexcept {
  if (value == nullptr) return 1;
  const int32_t start = *value;
  return take([&] { return get_on(tx_, t_, name, value, false, 0); },
              [&] { return is_final(*value); }, [&] { *value = start; });
}

int FlagSession::take_text(const char* name, char* out, size_t capacity,
                           bool (*is_final)(const char*)) noexcept {
  if (out == nullptr || capacity == 0) return 1;
  return take([&] { return get_on(tx_, t_, name, out, true, capacity); },
              [&] { return is_final(out); }, [&] { std::memset(out, 0, capacity); });
}

int FlagSession::get_int(const char* name, int32_t* out) noexcept {
  if (!tx_) return 1;
  return get_on(tx_, t_, name, out, false, 0);
}

void FlagSession::clear(const char* name, Value value, bool text) noexcept {
  if (!locked_) return;
  const char* tag = t_.file.tag;
  if (!set_arguments_valid(t_, name, value, text)) return;
  log_err("I:%s:set cfg param \n", tag);
  StatementBuffer sql;
  if (!nuv::allocated(sql, tag)) return;
  log_set_result(t_, set_on(tx_, sql, t_, name, value, text));
}

void FlagSession::clear_int(const char* name, int32_t value) noexcept {
  clear(name, Value(value), false);
}

void FlagSession::clear_text(const char* name, const char* value) noexcept {
  clear(name, Value(value), true);
}

}  // namespace nuv::db
