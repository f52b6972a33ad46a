// The control-remapping session through the handler, with the fixture's pad completing captures.
#include "game/controlmapper.h"

#include <gtest/gtest.h>

#include "input_handler_fixture.h"

namespace {

using namespace inputtest;
using testsupport::AssertCounter;
using testsupport::LogCapture;

// Control 2 reads digital input 36; control 47 the negative side of analog input 2.
constexpr int32_t kDigitalControl = 2;
constexpr int32_t kAnalogControl = 47;

class ControlMapperTest : public InputHandlerTest {
protected:
    // The pad starts with button 3 on input 36 and both sides of analog input 2 on axis 1, while
    // its defaults hold only button 9 on input 36. Start comes last, so the session opens on these
    // bindings; tests can unmap or compare at once without calling LoadCurrent.
    ControlMapperTest() {
        ControlMapping mapping;
        mapping.SetControl(36, new DigitalBinding(3));
        mapping.SetAnalogControl(2, 0, new AxisBinding(1, 0));
        mapping.SetAnalogControl(2, 1, new AxisBinding(1, 1));
        pad->SetMapping(mapping);
        ControlMapping defaults;
        defaults.SetControl(36, new DigitalBinding(9));
        pad->SetDefaultMapping(defaults);
        mapper().Start();
    }
    ControlMapper& mapper() { return handler->GetControlMapper(); }
};

TEST_F(ControlMapperTest, UnmappingReportsOnlyABoundControl) {
    EXPECT_FALSE(handler->UnMapControl(1, 3)) << "control 3 reads input 0, unbound on the pad";
    EXPECT_EQ(Update({"mapped"}), Lines{});
    EXPECT_TRUE(handler->UnMapControl(1, kDigitalControl));
    // The line reads device 1, control 2, new binding -1 for none, and 1 for changed.
    EXPECT_EQ(Update({"mapped"}), Lines{"mapped 1 2 -1 1"});
    EXPECT_EQ(Update({"mapped"}), Lines{}) << "reported once";
    EXPECT_TRUE(handler->HasMappingChanged(1, kDigitalControl));
    EXPECT_FALSE(handler->HasMappingChanged(1, kAnalogControl));
}

TEST_F(ControlMapperTest, CapturesReportWhetherTheBindingChanged) {
    handler->MapControl(1, kDigitalControl);
    EXPECT_TRUE(pad->Capture(new DigitalBinding(3)));
    // The last field is 0 because button 3 replaces button 3, yet the capture is still reported.
    EXPECT_EQ(Update({"mapped"}), Lines{"mapped 1 2 3 0"}) << "the input it already had";

    handler->MapControl(1, kAnalogControl);
    EXPECT_TRUE(pad->Capture(new AxisBinding(1, 1)));
    // The id stays 1, so only the changed flag shows the new direction: the control held axis 1
    // with direction 0 and now has direction 1.
    EXPECT_EQ(Update({"mapped"}), Lines{"mapped 1 47 1 1"}) << "the same axis, the other direction";
    EXPECT_TRUE(handler->HasMappingChanged(1, kAnalogControl));

    handler->MapControl(1, kDigitalControl);
    mapper().CancelMapping();
    EXPECT_FALSE(pad->Capture(new DigitalBinding(4))) << "cancelling disarms the device";
    EXPECT_EQ(Update({"mapped"}), Lines{});
}

TEST_F(ControlMapperTest, LoadingAndApplying) {
    mapper().LoadCurrent();
    mapper().Apply();
    EXPECT_EQ(pad->GetMapping().GetDigital(36)->GetId(), 3);
    // LoadDefault alters only the session's copy, so the control counts as changed until Apply
    // hands that copy to the pad.
    mapper().LoadDefault();
    EXPECT_TRUE(handler->HasMappingChanged(1, kDigitalControl));
    mapper().Apply();
    EXPECT_EQ(pad->GetMapping().GetDigital(36)->GetId(), 9);
    // Apply replaces the whole mapping: the defaults have no analog entry, so the axis binding is
    // gone rather than kept.
    EXPECT_EQ(pad->GetMapping().GetAnalog(2, 0), nullptr);
    EXPECT_EQ(Keyboard().GetMapping().GetDigital(28)->GetId(), Input::MB_Left);
    EXPECT_FALSE(handler->HasMappingChanged(1, kDigitalControl));
}

TEST_F(ControlMapperTest, UnguardedCallsAreReportedAndDoNothing) {
    AssertCounter asserts;
    // The constructor has already started a session, so it must be stopped to reach the case
    // without one.
    mapper().Stop();
    handler->MapControl(1, kDigitalControl);
    EXPECT_FALSE(pad->Capture(new DigitalBinding(4))) << "no session: nothing armed";
    mapper().Start();
    handler->MapControl(5, kDigitalControl);  // past the session's two devices
    EXPECT_FALSE(handler->UnMapControl(5, kDigitalControl));
    // The three calls are MapControl without a session, then MapControl and UnMapControl on device
    // 5.
    EXPECT_GE(asserts.Count(), 3u);
    EXPECT_EQ(Update({"mapped"}), Lines{});
}

TEST_F(ControlMapperTest, StoppingDuringACaptureCancelsIt) {
    handler->MapControl(1, kDigitalControl);
    mapper().Stop();
    // Without the cancel the device would write into the freed working copies.
    EXPECT_FALSE(pad->Capture(new DigitalBinding(4)));
    EXPECT_EQ(Update({"mapped"}), Lines{});
    EXPECT_FALSE(mapper().IsInitialized());
}

TEST_F(ControlMapperTest, ACaptureFromTheWindowThreadReachesTheNextUpdate) {
    // The control is armed before the thread starts; otherwise the capture could be refused and
    // the loop would wait for a line that never comes.
    handler->MapControl(1, kDigitalControl);
    std::thread window([this] { pad->Capture(new DigitalBinding(6)); });
    // The update reads the record while the capture may still be writing it.
    Lines mapped;
    // The loop ends at the first reported line, or after 10000 tries with at least 100
    // microseconds of sleep each, about one second, so a lost capture fails the test instead of
    // hanging it.
    for (int attempt = 0; attempt < 10000 && mapped.empty(); ++attempt) {
        mapped = Update({"mapped"});
        if (mapped.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    window.join();
    EXPECT_EQ(mapped, Lines{"mapped 1 2 6 1"});
}

}  // namespace
