/* The example of the README ("Using it from C"), built with -std=c99 -pedantic and run
 * against the simulator by tests/e2e/readme_example_test.cpp. The README shows this file
 * from its first include line on; the test checks that the two agree. */
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <nuv_sms.h>

/* Sends one message to two receivers and waits for its outcome. */
int main(void) {
  uint8_t extra[24] = {0}; /* the 24-byte block handed to the service */
  uint8_t sent = 0, failed = 0;
  int32_t state;
  int waited = 0;

  if (NUV_SMS_SendSms("Grüße!", "+4917012345678;+4917087654321", 0, 1, extra) != 0) {
    fprintf(stderr, "not handed over: nothing was sent\n");
    return 1;
  }
  /* 1: the service is still at work. Poll at human pace; how long to wait is the
   * caller's choice (the library has no time limit of its own). */
  while ((state = NUV_SMS_GetSendSmsState(&sent, &failed)) == 1 && waited < 60) {
    sleep(1);
    ++waited;
  }
  switch (state) {
    case 2: /* read once: the flag is back to 0 */
      printf("sent to %u, failed for %u\n", (unsigned)sent, (unsigned)failed);
      return 0;
    case 3:
      printf("the service could not send it\n");
      return 1;
    case 0: /* another program of the device read the outcome first */
      printf("the outcome was taken by another client\n");
      return 1;
    default:
      printf("no outcome after %d s\n", waited);
      return 1;
  }
}
