// The three transactions of SerialDriverBase, named, for tables of cases.
#pragma once

#include <cstdint>

#include "driver/serial_driver_base.h"

using TransactionFn = int (SerialDriverBase::*)(ByteBuffer&, std::uint32_t*, std::uint32_t*,
                                                std::uint32_t*);

// The name labels failures through SCOPED_TRACE; run is called as (driver.*variant.run)(...).
struct TransactionVariant {
    const char* name;
    TransactionFn run;
};

inline constexpr TransactionVariant kTransact{"Transact", &SerialDriverBase::Transact};
inline constexpr TransactionVariant kOnEvent{"TransactOnEvent", &SerialDriverBase::TransactOnEvent};
inline constexpr TransactionVariant kUntilTimeout{"TransactUntilTimeout",
                                                  &SerialDriverBase::TransactUntilTimeout};
// Tests that loop over this table cover a new transaction only once it is listed here.
// TransactFrame cannot be, because its parameters do not fit TransactionFn.
inline constexpr TransactionVariant kAllTransactions[] = {kTransact, kOnEvent, kUntilTimeout};
