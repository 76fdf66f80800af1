// sms.db: the generic access layer through which it is reached (nuv_db_*), the file, and
// its parameter table.
#ifndef NUVWMS_DB_SMS_DB_H
#define NUVWMS_DB_SMS_DB_H

#include "db/engine.h"
#include "db/param_store.h"

namespace nuv::db {

extern const Layer kSqliteLayer;     // nuv_db_*
extern const DbFile kSmsDb;          // sms.db
extern const ParamTable kSmsParams;  // param of sms.db

}  // namespace nuv::db

#endif
