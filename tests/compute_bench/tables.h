// The table-driven checks that several areas fill with cases: a config and
// the dump it prints, a config error reported before any device is opened,
// and an error found while running, after the device line.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace cb {

// A successful run: config -> dump lines.
struct RunCase {
    std::string name;
    std::string config;
    std::string out;
};

class Run : public ::testing::TestWithParam<RunCase> {};

// A config error: reported before any device is opened.
struct ConfigErrorCase {
    std::string name;
    std::string config;
    std::string err;
};

class ConfigError : public ::testing::TestWithParam<ConfigErrorCase> {};

// An error found while running: always after the device line.
struct RunErrorCase {
    std::string name;
    std::string config;
    std::string err;  // after the device line; placeholders allowed
};

class RunError : public ::testing::TestWithParam<RunErrorCase> {};

}  // namespace cb
