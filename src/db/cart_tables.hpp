#pragma once
// Statements on `cart_banks` and `cart_pads`. Failures are logged by the station database
// layer; the listings and the count drop them, the writes that can tell report them.
#include "db/station_db.hpp"
#include "records/slot_pad_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::db {

struct DbCartBank {
    std::string id;
    std::string name;
    std::int64_t sort_order = 0;
    bool operator==(const DbCartBank &) const = default;
};

// By sort_order ascending.
std::vector<DbCartBank> cart_bank_list(const StationDb &db);
// 0 on any failure.
std::int64_t cart_bank_count(const StationDb &db);
// Insert or replace: an existing bank's pads go with its old row (cascade).
Result<void> cart_bank_insert(const StationDb &db, const DbCartBank &bank);
// True when a row was deleted; its pads go by cascade.
Result<bool> cart_bank_delete(const StationDb &db, std::string_view id);

// The pads of one bank by sort_order ascending; an unreadable row is left out (warned).
std::vector<records::DbCartPad> cart_pad_list(const StationDb &db, std::string_view bank_id);
// Absent for no row or an unreadable one; the error of a failed statement.
Result<std::optional<records::DbCartPad>> cart_pad_get(const StationDb &db, std::string_view id);
// Insert or replace, all 13 columns.
Result<void> cart_pad_insert(const StationDb &db, const records::DbCartPad &pad);
// The other 12 columns by id: true when a row changed, an error when the statement failed.
Result<bool> cart_pad_update(const StationDb &db, const records::DbCartPad &pad);
// Deletes the row and renumbers the rest of its bank 0..n-1 (ties by rowid), in one
// transaction: a failure anywhere keeps every row and answers the error.
Result<bool> cart_pad_delete(const StationDb &db, std::string_view id);

// The same steps on a connection whose transaction the caller holds (the seeding).
Result<bool> cart_pad_delete_in(Connection &conn, std::string_view id);
Result<void> cart_pad_insert_in(Connection &conn, const records::DbCartPad &pad);
Result<void> cart_bank_insert_in(Connection &conn, const DbCartBank &bank);

} // namespace zorvi::db
