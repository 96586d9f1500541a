/*
 * The launcher's crash-report layer. It offers the C interface the launcher
 * uses for crash reporting (options, DSN, database path, release, environment,
 * on-crash callback, attachments, user) and sends reports as envelopes to the
 * collector named by the DSN. The report format is described in
 * docs/crash-reports.md.
 */
#ifndef VIREOZKIT_SENTRY_H
#define VIREOZKIT_SENTRY_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sentry_options_s sentry_options_t;

/* A reference-counted value (object, string or null). */
typedef struct sentry_value_data_s sentry_value_data_t;
typedef struct sentry_value_s
{
    sentry_value_data_t *_data; /* null value when 0 */
} sentry_value_t;

/* Machine context of the crash, as the signal handler received it. */
typedef struct sentry_ucontext_s
{
    int signum;
    void *siginfo;
    void *user_context;
} sentry_ucontext_t;

/* Runs inside the crash handler, on the crashing thread, so it must only do
 * async-signal-safe work. Return the event to keep the report, or a null value
 * to discard it (then release the event). The event cannot be changed there:
 * setting keys on it fails, as that would allocate inside a signal handler. */
typedef sentry_value_t (*sentry_crash_function_t)(const sentry_ucontext_t *uctx, sentry_value_t event, void *closure);

sentry_options_t *sentry_options_new(void);
void sentry_options_free(sentry_options_t *opts);
void sentry_options_set_dsn(sentry_options_t *opts, const char *dsn);
void sentry_options_set_database_path(sentry_options_t *opts, const char *path);
void sentry_options_set_database_pathw(sentry_options_t *opts, const wchar_t *path);
void sentry_options_set_environment(sentry_options_t *opts, const char *environment);
void sentry_options_set_release(sentry_options_t *opts, const char *release);
void sentry_options_set_on_crash(sentry_options_t *opts, sentry_crash_function_t func, void *closure);
void sentry_options_add_attachment(sentry_options_t *opts, const char *path);
void sentry_options_add_attachmentw(sentry_options_t *opts, const wchar_t *path);

/* Takes ownership of the options. Returns 0 on success. */
int sentry_init(sentry_options_t *opts);
/* Uninstalls the crash handler and releases everything. Returns 0. */
int sentry_close(void);

/* Takes ownership of the value. */
void sentry_set_user(sentry_value_t user);

sentry_value_t sentry_value_new_object(void);
sentry_value_t sentry_value_new_string(const char *value);
sentry_value_t sentry_value_new_null(void);
/* Takes ownership of `value`. Returns 0 on success. */
int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value);
void sentry_value_incref(sentry_value_t value);
void sentry_value_decref(sentry_value_t value);
int sentry_value_is_null(sentry_value_t value);

#ifdef __cplusplus
}
#endif

#endif
