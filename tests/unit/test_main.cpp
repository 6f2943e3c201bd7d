// Test entry point shared by every GoogleTest program, native and under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

// What the system says this process is: 32-bit under WoW64 (or on a 32-bit system), else 64-bit.
// Under Wine a 32-bit build runs this way only through the 32-bit loader.
TEST(TestProcess, RunsAsTheArchitectureItWasBuiltFor) {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    const bool system64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    const size_t processBits = system64 && !wow64 ? 64 : 32;
    EXPECT_EQ(processBits, 8 * sizeof(void*))
        << "system architecture " << system.wProcessorArchitecture << ", WoW64 " << wow64;
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // A crash must fail the test, not wait for someone to close an error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
