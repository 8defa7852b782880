// What every test program includes, compiled once for all of them.
#pragma once

#include "../../cmake/precompiled.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
