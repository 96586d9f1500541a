/*
 * Holds the values gathered by the C setters. Release and environment stay unset until given, and
 * the database path defaults to ".sentry-native".
 */
#pragma once

#include "sentry.h"

#include <optional>
#include <string>
#include <vector>

struct sentry_options_s
{
    std::string dsn;
    std::string databasePath = ".sentry-native";
    std::optional<std::string> environment;
    std::optional<std::string> release;
    sentry_crash_function_t onCrash = nullptr;
    void *closure = nullptr;
    std::vector<std::string> attachments;
};
