/*
 * C entry points that create, fill and free the option set. Each setter does nothing when given a
 * null options pointer. The wide-character variants convert their input to UTF-8 before storing
 * it.
 */
#include "options.h"

#include "json.h"

extern "C" {

sentry_options_t *sentry_options_new(void)
{
    return new sentry_options_t;
}

void sentry_options_free(sentry_options_t *opts)
{
    delete opts;
}

void sentry_options_set_dsn(sentry_options_t *opts, const char *dsn)
{
    // A null DSN clears the stored value to the empty string.
    if (opts)
        opts->dsn = dsn ? dsn : "";
}

void sentry_options_set_database_path(sentry_options_t *opts, const char *path)
{
    // Null or empty paths are ignored, which keeps the earlier value or the default.
    if (opts && path && *path)
        opts->databasePath = path;
}

void sentry_options_set_database_pathw(sentry_options_t *opts, const wchar_t *path)
{
    if (opts && path && *path)
        opts->databasePath = crashreport::utf8FromWide(path);
}

void sentry_options_set_environment(sentry_options_t *opts, const char *environment)
{
    if (!opts)
        return;
    // A null value resets the optional to unset, which is kept apart from an empty string.
    if (environment)
        opts->environment = environment;
    else
        opts->environment.reset();
}

void sentry_options_set_release(sentry_options_t *opts, const char *release)
{
    if (!opts)
        return;
    if (release)
        opts->release = release;
    else
        opts->release.reset();
}

void sentry_options_set_on_crash(sentry_options_t *opts, sentry_crash_function_t func, void *closure)
{
    if (!opts)
        return;
    opts->onCrash = func;
    opts->closure = closure;
}

void sentry_options_add_attachment(sentry_options_t *opts, const char *path)
{
    // Null or empty paths are skipped. A path given twice is kept twice.
    if (opts && path && *path)
        opts->attachments.emplace_back(path);
}

void sentry_options_add_attachmentw(sentry_options_t *opts, const wchar_t *path)
{
    if (opts && path && *path)
        opts->attachments.push_back(crashreport::utf8FromWide(path));
}

} // extern "C"
