// CModbusRtuDEC: the module's one COM class. It answers IDispatch and its empty automation
// interface IModbusRtuDEC itself, the host's IDeviceDriver through the embedded driver and
// ITorvaneDiagnostics(2) through its diagnostics part, with one identity and one reference count.
#pragma once

#include <atomic>
#include <cstdint>

#include "modbus/modbus_rtu_driver.h"
#include "platform/com_types.h"
#include "torvane/diagnostics_interface.h"

// The automation interface: a dispinterface without properties or methods.
struct IModbusRtuDEC : IDispatch {};

class CModbusRtuDEC final : public IModbusRtuDEC {
public:
    // A new object with one reference, its port closed; nullptr when memory runs out.
    static CModbusRtuDEC* Create();

    CModbusRtuDEC(const CModbusRtuDEC&) = delete;
    CModbusRtuDEC& operator=(const CModbusRtuDEC&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

private:
    // The driver inside the object; its IUnknown calls go to the object at
    // this - OwnerOffset().
    class XDriver final : public ModbusRtuDriver {
    public:
        ~XDriver() override;
        std::uint32_t STDMETHODCALLTYPE OwnerOffset() override;
    };

    // The line health of the driver's stations; its IUnknown calls go to the owner.
    class XDiagnostics final : public ITorvaneDiagnostics2 {
    public:
        explicit XDiagnostics(CModbusRtuDEC& owner) : owner(owner) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetStations(std::int32_t* stations, std::int32_t capacity,
                                              std::int32_t* count) override;
        HRESULT STDMETHODCALLTYPE GetStationHealth(std::int32_t station,
                                                   StationHealth* health) override;
        HRESULT STDMETHODCALLTYPE ResetStationHealth(std::int32_t station) override;
        HRESULT STDMETHODCALLTYPE GetOpenFailure(OpenFailure* failure) override;
        HRESULT STDMETHODCALLTYPE GetPlan(std::uint32_t itemSize, PlanItem* items,
                                          std::int32_t capacity, std::int32_t* count) override;

    private:
        CModbusRtuDEC& owner;
    };

    CModbusRtuDEC();
    ~CModbusRtuDEC();

    std::atomic<ULONG> references{1};
    // Room that puts the driver at byte 32 of the object on the 32-bit build.
    [[maybe_unused]] std::uint32_t reserved[6] = {};
    XDriver driver;
    XDiagnostics diagnostics{*this};
};
