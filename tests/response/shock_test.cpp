// The shock response of records whose peaks the physics gives in closed form.
#include <gtest/gtest.h>

#include "response/response.h"

namespace {

using namespace qv::response;

TEST(shock_response, highest_natural_frequency_is_fs_over_2_5)
{
    EXPECT_EQ(max_natural_frequency(1000), 400);
}

}  // namespace
