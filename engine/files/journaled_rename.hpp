#pragma once

// The three journal steps on which renaming and restoring build — one journaled
// rename, the root check and the settling of an interrupted rename — are members of
// MaintenanceJournal (maintenance_journal.hpp); they are defined in
// journaled_rename.cpp.
//
// Root check on a plan whose volume gives no stable inode numbers (volatileIDs,
// FAT and exFAT) and that recorded a volume identity: the identity stands in for the
// root folder's inode and device, since both change after a remount. Without a
// recorded identity the inode and device are compared strictly.

#include "engine/files/maintenance_journal.hpp"
