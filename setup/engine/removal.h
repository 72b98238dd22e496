// Removing what an installation recorded, and nothing else: the installation's files and folders
// (folders only once empty, so that files nobody recorded keep theirs), its registry keys and its
// uninstall entry. Shared by the installer's removal of an old version, the undoing of a failed
// run, and the uninstaller.
#pragma once

#include "setup/engine/install_record.h"

namespace airhop::setup {

// Files first (a link is removed itself, never followed; anything that is no file or link stays),
// then the recorded folders, innermost first, where they are empty. False when something stayed.
bool RemoveRecordedFiles(const InstallRecord& record);
// The product's parent key with everything below it (the product key and the user's settings) when
// the record holds it, and the vendor's key above it once that is empty.
bool RemoveProductKeys(const InstallRecord& record);
// The uninstall entry, when the record holds it.
bool RemoveUninstallEntry(const InstallRecord& record);

// The registry keys and folders that an installation may be the first to make although they are
// everybody's (the keys of classes, services and uninstall entries with the keys above them, the
// driver store and the folders above it): those missing now are recorded in `made`, outermost
// first, so that the uninstall can take them away again once they are empty.
void RecordMissingSharedPlaces(InstallRecord* made);
// Whether a recorded key is one of those: an item the removal of an old version hands on.
bool IsSharedPlace(const InstallRecord::Item& item);
// The recorded folders and keys that are empty now, innermost first; the others stay.
void RemoveEmptyRecordedPlaces(const InstallRecord& record);

}  // namespace airhop::setup
