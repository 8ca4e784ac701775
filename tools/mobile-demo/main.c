/* Runs the system the way an Android shell does: starts the bridge in a new
 * temporary folder with the offline demonstration market, reads the desk
 * through mobile_request with the bridge's token, prints the answer and
 * closes it. Usage: mobile-demo [folder] (without one, a temporary folder that
 * is removed afterwards). Exits 0 when the desk answered 200. */
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mobile/quorvantis_mobile.h"

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

int main(int argc, char **argv) {
  char folder[4096];
  const char *dir = argc > 1 ? argv[1] : NULL;
  if (dir == NULL) {
    const char *tmp = getenv("TMPDIR");
    snprintf(folder, sizeof folder, "%s/quorvantis-mobile-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (mkdtemp(folder) == NULL) {
      perror("mkdtemp");
      return 1;
    }
    dir = folder;
  }

  int ok = 0;
  char *url = start_mobile(dir, 1);
  if (url == NULL) {
    fprintf(stderr, "start_mobile: %s\n", mobile_last_error());
  } else {
    printf("start_mobile: %s\n", url);
    mobile_free(url);
    char *token = mobile_token();
    if (token == NULL) {
      fprintf(stderr, "mobile_token: %s\n", mobile_last_error());
    } else {
      char *desk = mobile_request("GET", "/api/desk", "", token);
      if (desk == NULL) {
        fprintf(stderr, "mobile_request: %s\n", mobile_last_error());
      } else {
        printf("GET /api/desk: %s\n", desk);
        ok = strncmp(desk, "{\"status\": 200,", 15) == 0;
        mobile_free(desk);
      }
      mobile_free(token);
    }
  }
  close_mobile();
  printf("closed\n");

  if (argc <= 1) nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return ok ? 0 : 1;
}
