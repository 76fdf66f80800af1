/* nuv-param-demo ROOT: creates sms.db under ROOT, stores and reads parameters, and prints
 * what it did. The library's own log lines go to standard error. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "nuv_wms_db.h"

/* Creates path and its missing parents by cutting the copy at each slash in turn: "/tmp/a/b" makes
   /tmp, /tmp/a, then /tmp/a/b. Starting at 1 skips the leading slash, whose prefix would be empty. */
static int make_dirs(const char *path) {
  char buf[4096];
  size_t i, n = strlen(path);
  if (n >= sizeof buf) return -1;
  memcpy(buf, path, n + 1);
  for (i = 1; i <= n; ++i) {
    if (buf[i] == '/' || buf[i] == '\0') {
      char c = buf[i];
      buf[i] = '\0';
      /* A folder that exists already is no failure, so a second run under the same root works. */
      if (mkdir(buf, 0755) != 0 && errno != EEXIST) return -1;
      buf[i] = c;
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  const char *root = argc > 1 ? argv[1] : "/tmp/nuvwms-demo";
  char dir[4096];
  int32_t ready = 0;
  char sca[NUV_PARAM_TEXT_SIZE];
  snprintf(dir, sizeof dir, "%s/nuv/nuvconf/sms/sms_db", root);
  if (make_dirs(dir) != 0) {
    fprintf(stderr, "cannot create %s\n", dir);
    return 1;
  }
  /* The root has to be in the environment before the first library call below. */
  setenv("NUVWMS_ROOT", root, 1);
  printf("device root: %s\n", root);
  printf("create sms.db tables: %s\n", nuv_wms_db_create_all() == 0 ? "ok" : "failed");
  printf("set sms_ready_flag = 1: %s\n",
         nuv_wms_db_set_cfg_param_integer("sms_ready_flag", 1) == 0 ? "ok" : "failed");
  printf("set sms_sca = \"+491710760000\": %s\n",
         nuv_wms_db_set_cfg_param_string("sms_sca", "+491710760000") == 0 ? "ok" : "failed");
  nuv_wms_db_get_cfg_param_integer("sms_ready_flag", &ready);
  /* ready and sca start as zero and empty, so a failed read still prints defined values. */
  memset(sca, 0, sizeof sca);
  nuv_wms_db_get_cfg_param_string("sms_sca", sca);
  printf("read sms_ready_flag = %d, sms_sca = \"%s\"\n", (int)ready, sca);
  printf("rows in param: %d\n", nuv_wms_db_has_para("param"));
  return 0;
}
