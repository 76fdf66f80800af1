/* A small C client of the library for the end-to-end tests, as a device program would
 * use it: it includes only the public headers and links only libnuvwms.
 *
 *   nuv_e2e_client send TO TEXT      send, poll the state, print "state=S success=N failure=M"
 *   nuv_e2e_client watch N SECONDS   print each indication's status bytes until N arrived
 *   nuv_e2e_client ussd CODE         dial, poll the ussd row, print "result=R data=..."
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "nuv_sms.h"
#include "nuv_sms_interface.h"
#include "nuv_ussd.h"

static volatile sig_atomic_t g_seen = 0;

static void on_status(uint8_t *status) {
  printf("indication %u %u %u\n", status[0], status[1], status[2]);
  fflush(stdout);
  g_seen = g_seen + 1;
}

static void pause_ms(long ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, NULL);
}

static int do_send(const char *to, const char *text) {
  uint8_t extra[24];
  uint8_t ok = 0, failed = 0;
  int state = 1, i;
  memset(extra, 0, sizeof extra);
  if (NUV_SMS_SendSms(text, to, 0, 42, extra) != 0) {
    fprintf(stderr, "send refused\n");
    return 1;
  }
  for (i = 0; i < 100 && (state == 1 || state == 0); ++i) {
    pause_ms(100);
    state = NUV_SMS_GetSendSmsState(&ok, &failed);
  }
  printf("state=%d success=%u failure=%u\n", state, ok, failed);
  return state == 2 ? 0 : 1;
}

static int do_watch(int count, int seconds) {
  int waited = 0;
  if (nuv_sms_interface_client_create() != 0) {
    fprintf(stderr, "no IPC server\n");
    return 1;
  }
  nuv_sms_interface_register_status_change_cb(on_status);
  printf("watching\n");
  fflush(stdout);
  while (g_seen < count && waited < seconds * 10) {
    pause_ms(100);
    ++waited;
  }
  nuv_sms_interface_register_status_change_cb(NULL);
  nuv_sms_interface_client_clear();
  return g_seen >= count ? 0 : 1;
}

static int do_ussd(const char *code) {
  UssdRequest req;
  UssdRecord rec;
  int32_t before = 0, now = 0;
  size_t len = strlen(code);
  int i;
  if (len == 0 || len > 183) return 2;
  memset(&req, 0, sizeof req);
  memset(&rec, 0, sizeof rec);
  req.bytes[0] = 1; /* coding: text */
  req.bytes[4] = (uint8_t)len;
  memcpy(req.bytes + 8, code, len);
  NUV_USSD_GetUssdContent_For_Vorn(&before, &rec);
  if (NUV_USSD_Orig_Ussd(&req) != 0) return 1;
  for (i = 0; i < 100; ++i) {
    pause_ms(100);
    memset(&rec, 0, sizeof rec);
    if (NUV_USSD_GetUssdContent_For_Vorn(&now, &rec) == 1 && now != before && rec.result != 0) {
      printf("result=%d data=%s\n", rec.result, rec.data);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "send") == 0) return do_send(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "watch") == 0) return do_watch(atoi(argv[2]), atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "ussd") == 0) return do_ussd(argv[2]);
  fprintf(stderr, "usage: %s send TO TEXT | watch N SECONDS | ussd CODE\n", argv[0]);
  return 2;
}
