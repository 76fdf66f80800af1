/* Round-trips one integer and one string parameter through a throwaway device root, exiting 1 when
   a store call or comparison fails and 2 when the setup or removal does. The macro precedes the
   includes so that strict C99 headers declare mkdtemp and setenv. */
#define _POSIX_C_SOURCE 200809L
/* A C99 program against the shared library: the parameter store, as a C caller uses it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nuv_wms_db.h"

int main(void) {
  char root[] = "/tmp/nuvwms-c99.XXXXXX";
  char dir[512];
  int32_t value = 0;
  char text[NUV_PARAM_TEXT_SIZE];
  if (mkdtemp(root) == NULL) return 2;
  snprintf(dir, sizeof dir, "mkdir -p %s/nuv/nuvconf/sms/sms_db", root);
  if (system(dir) != 0) return 2;
  /* Set before the first store call, because device paths are resolved under this root. */
  setenv("NUVWMS_ROOT", root, 1);
  if (nuv_wms_db_create_all() != 0) return 1;
  if (nuv_wms_db_set_cfg_param_integer("c99_flag", 7) != 0) return 1;
  if (nuv_wms_db_get_cfg_param_integer("c99_flag", &value) != 0 || value != 7) return 1;
  memset(text, 0, sizeof text);
  if (nuv_wms_db_set_cfg_param_string("c99_text", "hello") != 0) return 1;
  if (nuv_wms_db_get_cfg_param_string("c99_text", text) != 0 || strcmp(text, "hello") != 0) return 1;
  snprintf(dir, sizeof dir, "rm -rf %s", root);
  if (system(dir) != 0) return 2;
  puts("c99 consumer: ok");
  return 0;
}
