/* The in-process bridge an Android shell's native code calls instead of the
 * loopback server. Strings cross as UTF-8. Every returned char * belongs to the
 * caller and is freed with mobile_free; a failing call returns NULL and
 * mobile_last_error() (valid until the next call on this thread) says why. */
#ifndef QUORVANTIS_MOBILE_H
#define QUORVANTIS_MOBILE_H

#ifdef __cplusplus
extern "C" {
#endif

char *start_mobile(const char *data_dir, int demo);
void pause_mobile(void);
char *mobile_token(void);
char *mobile_request(const char *method, const char *path, const char *payload, const char *token);
void close_mobile(void);
/* NULL owner means "default". */
void mobile_background(int enabled, const char *owner);
char *mobile_alerts(void);
void mobile_free(char *text);
const char *mobile_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
