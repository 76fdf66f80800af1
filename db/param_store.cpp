#include "db/param_store.h"

#include "common/log.h"

namespace nuv::db {

const ParamTable kSmsParams = {kSmsDb, "param"};

namespace {

const char* column_of(bool text) { return text ? "Param_String_Value" : "Param_Integer_Value"; }

template <class Out>
int get(const ParamTable& t, const char* name, Out* out, bool text, size_t capacity) noexcept {
  const char* tag = t.file.tag;
  log_err("I:%s:get cfg param \n", tag);
  if (name == nullptr || out == nullptr) {
    log_err("I:%s:input param invalid \n", tag);
    return 1;
  }
  StatementBuffer sql;
  if (!sql) {
    log_err("I:%s:malloc failed \n", tag);
    return 1;
  }
  if (!sql.compose("SELECT %s FROM %s WHERE Param_Name = ?", column_of(text), t.table)) return 1;
  ReadStatus st = query(t.file, sql.c_str(), {Value(name)}, [&](const Row& row) {
    if constexpr (sizeof(Out) == 1) {
      row.get_text(0, out, capacity);
    } else {
      row.get_int(0, *out);
    }
    return true;
  });
  if (st != ReadStatus::kOk) return 1;
  log_err("I:%s:get cfg param success \n", tag);
  return 0;
}

constexpr const char kInsertSql[] = "INSERT INTO %s (Param_Name, %s) VALUES (?, ?)";
constexpr const char kUpdateSql[] = "UPDATE %s SET %s = ? WHERE Param_Name = ?";

bool compose_write(StatementBuffer& sql, bool is_update, const ParamTable& t,
                   const char* column) noexcept {
  return is_update ? sql.compose(kUpdateSql, t.table, column)
                   : sql.compose(kInsertSql, t.table, column);
}

// The write pattern for one statement: `what` names the operation in the log lines.
int write_one(const ParamTable& t, const char* what, bool is_update, const char* column,
              std::initializer_list<Value> values) noexcept {
  const char* tag = t.file.tag;
  StatementBuffer sql;
  if (!sql) {
    log_err("I:%s:malloc failed \n", tag);
    return 1;
  }
  int rc = 1;
  if (compose_write(sql, is_update, t, column)) rc = open_exec_bound(t.file, sql.c_str(), values);
  if (rc == 0) {
    log_err("I:%s:%s cfg param success \n", tag, what);
  } else {
    log_err("I:%s:%s cfg param failed \n", tag, what);
  }
  return rc;
}

int set(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  const char* tag = t.file.tag;
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", tag);
    return 1;
  }
  log_err("I:%s:set cfg param \n", tag);
  StatementBuffer sql;
  if (!sql) {
    log_err("I:%s:malloc failed \n", tag);
    return 1;
  }
  // Delete every row of the name, then insert one; only the insert decides the result.
  if (sql.compose("DELETE FROM %s WHERE Param_Name = ?", t.table)) {
    (void)open_exec_bound(t.file, sql.c_str(), {Value(name)});
  }
  int rc = 1;
  if (compose_write(sql, false, t, column_of(text))) {
    rc = open_exec_bound(t.file, sql.c_str(), {Value(name), value});
  }
  if (rc == 0) {
    log_err("I:%s:set cfg param success \n", tag);
  } else {
    log_err("I:%s:set cfg param failed \n", tag);
  }
  return rc;
}

int insert(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", t.file.tag);
    return 1;
  }
  log_err("I:%s:insert cfg param \n", t.file.tag);
  return write_one(t, "insert", false, column_of(text), {Value(name), value});
}

int update(const ParamTable& t, const char* name, Value value, bool text) noexcept {
  if (name == nullptr || (text && value.s == nullptr)) {
    log_err("I:%s:input param invalid \n", t.file.tag);
    return 1;
  }
  log_err("I:%s:update cfg param \n", t.file.tag);
  return write_one(t, "update", true, column_of(text), {value, Value(name)});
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

}  // namespace nuv::db
