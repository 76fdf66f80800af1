// pbm.db: its copy of the access layer, the file, and its parameter table.
#ifndef NUVWMS_PBM_PBM_DB_H
#define NUVWMS_PBM_PBM_DB_H

#include "db/engine.h"
#include "db/param_store.h"

namespace nuv::pbm {

extern const db::Layer kPbmLayer;        // nuv_pbm_db_*
extern const db::DbFile kPbmDb;          // pbm.db
extern const db::ParamTable kPbmParams;  // pbm_param of pbm.db

}  // namespace nuv::pbm

#endif
