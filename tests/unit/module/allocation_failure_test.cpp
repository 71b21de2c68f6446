// Creating an object while allocations fail: every allocation of a creation fails in turn, and
// each failure must leave no object, no module lock and no memory behind.
#include <gtest/gtest.h>

#include "module/class_factory.h"
#include "module/module_lock.h"
#include "tests/unit/module/failing_allocator.h"
#include "torvane/driver_interface.h"
#include "torvane/module_ids.h"

namespace {

HRESULT CreateWithFailureAfter(IClassFactory* factory, long allocations, void** object) {
    FailAllocationsAfter(allocations);
    const HRESULT result = factory->CreateInstance(nullptr, IID_IDeviceDriver, object);
    FailAllocationsAfter(-1);
    return result;
}

TEST(CreationUnderFailingAllocations, LeavesNothingBehind) {
    void* factory = nullptr;
    ASSERT_EQ(GetModuleClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, &factory), S_OK);
    auto* classFactory = static_cast<IClassFactory*>(factory);

    void* object = nullptr;  // a first creation sets up whatever lives for the whole process
    ASSERT_EQ(CreateWithFailureAfter(classFactory, -1, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();

    long failures = 0;
    for (long allocations = 0;; ++allocations) {
        const long liveBefore = LiveAllocations();
        object = &failures;
        const HRESULT result = CreateWithFailureAfter(classFactory, allocations, &object);
        if (result == S_OK) {
            static_cast<IUnknown*>(object)->Release();
            break;
        }
        ++failures;
        ASSERT_EQ(result, E_OUTOFMEMORY) << allocations;
        EXPECT_EQ(object, nullptr) << allocations;
        EXPECT_EQ(LiveAllocations(), liveBefore) << allocations;
    }
    // At least the object itself and its serial port.
    EXPECT_GE(failures, 2);
    classFactory->Release();
    EXPECT_EQ(CanUnloadModule(), S_OK);
}

}  // namespace
