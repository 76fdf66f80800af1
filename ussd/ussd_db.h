// ussd.db: its copy of the access layer and the file.
#ifndef NUVWMS_USSD_USSD_DB_H
#define NUVWMS_USSD_USSD_DB_H

#include "db/engine.h"

namespace nuv::ussd {

extern const db::Layer kUssdLayer;  // nuv_ussd_db_*
extern const db::DbFile kUssdDb;    // ussd.db, for the USSD service's writes
// ussd.db as the Vorn content read reaches it: through the generic layer, with the read
// pattern's lines of sms.db.
extern const db::DbFile kUssdVornView;

}  // namespace nuv::ussd

#endif
