// The fixture of the module cases: every case starts and ends with the module unloadable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com_types.h"
#include "tests/unit/module/module_entries.h"
#include "torvane/module_ids.h"

constexpr unsigned char kFill = 0xA5;

template <typename Record>
std::vector<unsigned char> Bytes(const Record& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return {bytes, bytes + sizeof(Record)};
}

template <typename Record>
Record Filled() {
    Record record;
    std::memset(&record, kFill, sizeof(Record));
    return record;
}

// Every case starts and must end with the module unloadable: no object, reference or lock left.
class ModuleCase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(module.getModuleInfo, nullptr);
        ASSERT_NE(module.getDeviceInfo, nullptr);
        ASSERT_NE(module.dllGetClassObject, nullptr);
        ASSERT_NE(module.dllCanUnloadNow, nullptr);
        ASSERT_EQ(module.dllCanUnloadNow(), S_OK);
    }
    void TearDown() override {
        if (module.dllCanUnloadNow != nullptr) {
            EXPECT_EQ(module.dllCanUnloadNow(), S_OK);
        }
    }

    IClassFactory* Factory() {
        void* factory = nullptr;
        EXPECT_EQ(module.dllGetClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, &factory), S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    // A new object through the factory, asked for riid; the factory is released again.
    template <typename Interface>
    Interface* Create(REFIID riid) {
        IClassFactory* factory = Factory();
        if (factory == nullptr) return nullptr;
        void* object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, riid, &object), S_OK);
        factory->Release();
        return static_cast<Interface*>(object);
    }

    template <typename Interface>
    Interface* Query(IUnknown* from, REFIID riid) {
        void* object = nullptr;
        EXPECT_EQ(from->QueryInterface(riid, &object), S_OK);
        return static_cast<Interface*>(object);
    }

    const ModuleEntries& module = TestedModule();
    int sentinel = 0;
};
