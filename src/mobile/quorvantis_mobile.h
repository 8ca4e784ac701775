/* The in-process bridge an Android shell's native code calls instead of the
 * loopback server (libquorvantis_mobile.so; it exports these functions only).
 *
 * Strings cross as NUL-terminated UTF-8 in both directions.
 *
 * Ownership:
 * - Arguments stay the caller's; the bridge copies what it keeps and never
 *   holds on to a pointer after the call returns.
 * - Every returned char * is a new allocation owned by the caller, who frees
 *   it with mobile_free (never free() or delete: the library may use another
 *   allocator than the shell). mobile_free(NULL) does nothing.
 * - A failing call returns NULL; mobile_last_error() then says why (for
 *   example "Приложение не запущено."). That text belongs to the bridge: it is
 *   per thread and valid until the next bridge call on the same thread; do not
 *   free it. After a call that succeeded it is empty for mobile_background and
 *   otherwise unspecified.
 *
 * Every function may be called from any thread. */
#ifndef QUORVANTIS_MOBILE_H
#define QUORVANTIS_MOBILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the runtime on the first call (demo: nonzero for the offline
 * demonstration market, only then) and resumes it; returns the address the
 * web view loads. */
char *start_mobile(const char *data_dir, int demo);
/* The app went to the background; start_mobile resumes. */
void pause_mobile(void);
/* The API token the page passes with its requests. */
char *mobile_token(void);
/* One API call; returns the JSON text {"status": <HTTP status>, "body": "<text>"},
 * refusals included (never NULL for a refusal). payload may be NULL or "" for GET. */
char *mobile_request(const char *method, const char *path, const char *payload, const char *token);
/* Ends the runtime; returns once its workers have stopped. */
void close_mobile(void);
/* Switches background monitoring on or off for owner; NULL owner means
 * "default". A failure leaves its message in mobile_last_error(). */
void mobile_background(int enabled, const char *owner);
/* The notifications to show: JSON text with running, events (at most three),
 * enabled, linked and offline. */
char *mobile_alerts(void);
/* Frees a string returned by this library. */
void mobile_free(char *text);
/* The message of the last failure on this thread (see Ownership). */
const char *mobile_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
