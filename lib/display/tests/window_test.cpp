/*
 * Checks the driver that does nothing and the driver table's initial state, with no screen or file
 * involved. The first two tests call the null operations directly. The last one inspects the
 * global table in a fresh process, since other tests replace its contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "window.h"

// The two arguments land in the fourth and fifth values and the other four become 0, whatever the
// record held before.
TEST(NullDriver, ReservedSetupStoresOnlyItsTwoValues)
{
    ReservedRecord record = {11, 12, 13, 14, 15, 16};
    reserved_setup_default(record, 2, 7);
    EXPECT_EQ(record, (ReservedRecord{0, 0, 0, 2, 7, 0}));
    reserved_setup_default(record, -5, INT32_MIN);
    EXPECT_EQ(record, (ReservedRecord{0, 0, 0, -5, INT32_MIN, 0}));
}

TEST(NullDriver, OperationsLeaveTheWindowAlone)
{
    float data[2] = {1, 2};
    DisplayWindow window{};
    window.data = data;
    window.points = 2;
    window.peak = 3;
    DisplayWindow before = window;
    null_plot_op(window);
    null_plot_op(window, "label");
    // Comparing all bytes also shows a change to a field that this test never set.
    EXPECT_EQ(std::memcmp(&window, &before, sizeof window), 0);
    EXPECT_EQ(finish_noop(), 0);
}

TEST(DisplayDriverTable, StartsAsTheNullDriverWithNoEmptySlot)
{
    // A call before select_display_driver must not jump through null. The
    // check runs in a fresh process, before any test has installed a driver.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 3 reports a slot that differs or a finish that does not return 0, while a call through
    // a null slot would end the child by a signal.
    EXPECT_EXIT(
        {
            bool same = display_driver.reserved_hook == null_driver.reserved_hook &&
                        display_driver.finish == null_driver.finish &&
                        display_driver.reserved_setup == null_driver.reserved_setup &&
                        display_driver.close_plot == null_driver.close_plot &&
                        display_driver.create_plot == null_driver.create_plot &&
                        display_driver.render_plot == null_driver.render_plot &&
                        display_driver.render_plot != nullptr;
            DisplayWindow window{};
            display_driver.render_plot(window);
            std::exit(same && display_driver.finish() == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
