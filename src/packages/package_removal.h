#pragma once

#include <cstdint>
#include <string>

#include "packages/package_database.h"
#include "packages/package_programs.h"
#include "packages/package_progress.h"
#include "packages/removal_journal.h"

namespace packages {

// Takes an installed product off the machine as its record lists it: the programs running from the
// files it takes ended first (ProgramsInUse), then each file moved aside with a
// progress report that a cancel can answer (and then every one is put back), all of them deleted
// once the last report has passed, then the record. Files that another product of records lists
// stay; folders go only when empty. The moves are kept in journal while they last.
// 0, ERROR_INSTALL_USEREXIT, ERROR_INSTALL_FAILURE, or ERROR_BAD_CONFIGURATION when a link now
// stands between the product's folder and what it lists. A program that cannot be ended stops the
// removal before anything moves: ERROR_INSTALL_FAILURE, programs saying why.
std::uint32_t RemoveProduct(const ProductDatabase& database, const RecordFiles& records,
                            const ProductRecord& record, const RemovalJournal& journal,
                            platform::InstallObserver& observer, ProgramsInUse& programs);

// Finishes a removal that journal shows was cut short after it could no longer be cancelled, or
// puts back what one moved aside before that, so that the product is whole again. Run under
// InstallerLock before anything else changes the machine. 0 when there was nothing to do or it is
// done, with finishedProduct set to the product code of a removal it finished; otherwise
// ERROR_INSTALL_FAILURE with the journal kept, and nothing more may change until someone has
// looked at it.
std::uint32_t ResumeInterruptedRemoval(const ProductDatabase& database,
                                       const RemovalJournal& journal, std::string& finishedProduct);

}  // namespace packages
