// The start states of the fault table's rows on sms.db (tests/db/*_faults.cpp and the
// SMS client's, tests/sms/client_faults.cpp).
#ifndef NUVWMS_TESTS_DB_SMS_DB_FAULTS_H
#define NUVWMS_TESTS_DB_SMS_DB_FAULTS_H

#include "tests/fault/harness/sweep.h"

namespace nuvfault {

// sms.db with its tables and a few parameters (one name with two rows).
void sms_db_with_params(const nuvtest::TempRoot& root);

// sms.db with messages (one of them multi-part), status reports, WAP push segments and
// the parameters the services keep.
void sms_db_with_messages(const nuvtest::TempRoot& root);

}  // namespace nuvfault

#endif
