/* Built against an installed libnuvwms: counts the rows of a table that does not exist. */
#include <stdio.h>

#include <nuv_wms_db.h>

int main(void) {
  int n = nuv_wms_db_has_para("no_such_table");
  printf("consumer: has_para=%d\n", n);
  return n == 0 ? 0 : 1;
}
