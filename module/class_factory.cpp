/*
 * Creates the module's COM objects through one statically allocated factory. GetModuleClassObject
 * matches the class id and asks the factory for the requested interface; CreateInstance then
 * builds an object and queries it for the caller's interface. Two atomic counters, one for
 * references and one for server locks, feed the shared module lock count, so the module stays
 * loaded while either is above zero.
 */
#include "module/class_factory.h"

#include <atomic>

#include "module/modbus_rtu_dec.h"
#include "module/module_lock.h"
#include "torvane/module_ids.h"

namespace {

// Takes one from counter unless it is already zero; false then.
bool DecrementIfPositive(std::atomic<ULONG>& counter, ULONG* result) {
    ULONG value = counter.load();
    do {
        // A failed exchange reloads value, so this zero test sees the fresh count before every
        // retry.
        if (value == 0) return false;
    } while (!counter.compare_exchange_weak(value, value - 1));
    *result = value - 1;
    return true;
}

// One static factory for the module's lifetime. Its references and server locks each hold a
// module lock; a release or unlock without a matching take changes nothing.
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        LockModule();
        return references.fetch_add(1) + 1;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        ULONG remaining = 0;
        if (DecrementIfPositive(references, &remaining)) UnlockModule();
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        CModbusRtuDEC* created = CModbusRtuDEC::Create();
        if (created == nullptr) return E_OUTOFMEMORY;
        // Create returns the object with one reference and a successful query adds a second. The
        // Release below leaves the caller with one, or destroys the object when riid is not
        // supported.
        const HRESULT result = created->QueryInterface(riid, object);
        created->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            serverLocks.fetch_add(1);
            LockModule();
            return S_OK;
        }
        ULONG remaining = 0;
        // An unlock without an outstanding lock stops here, because UnlockModule has no lower
        // bound of its own.
        if (!DecrementIfPositive(serverLocks, &remaining)) return E_UNEXPECTED;
        UnlockModule();
        return S_OK;
    }

private:
    std::atomic<ULONG> references{0};
    std::atomic<ULONG> serverLocks{0};
};

ClassFactory factory;

}  // namespace

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_ModbusRtuDEC)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}
