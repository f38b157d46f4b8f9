// Names parameterised test cases after the `name` field of their row, so a
// failure says which row broke.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return std::string(row.param.name);
    }
};

}  // namespace testsupport
