// The in-place updater: replacing or inserting a file of an existing image by
// writing a rewritten image into REWRITE.001 and swapping it in.
//
// Every step answers a step_result: nothing when it is done, else why the
// update is abandoned. The failure travels back to change_image, the flow
// that owns REWRITE.001; it reports the message where the system sends it
// (the log or standard error), and REWRITE.001 is closed and removed. The
// image itself is never written: it is replaced in one rename, or stays.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/tree.h"
#include "iso/builder.h"
#include "iso/kavry.h"
#include "base/outcome.h"
#include "platform/owners.h"
#include "iso/staged_file.h"

// Sends the message where it belongs.
void report(const abandoned& failure);

// True when `path` names something that is there but is not a regular file:
// a folder, a pipe or a device. Opening or reading a pipe or a device can wait
// forever, so such a name is refused before it is opened.
bool names_no_regular_file(const std::string& path);

// The new content of a replacement or an insertion, open for reading only,
// or why it cannot be used; each caller reports the fault in its own words.
struct content_source {
  enum class fault { none, not_regular, unopened, too_large };
  owned_descriptor descriptor;
  std::int64_t size = -1;
  fault refused = fault::none;
};
content_source open_content_source(const std::string& path);

// The reason a left-out line gives a source refused so (left_out_word words
// it); `refused` is a fault, not none.
left_out_reason left_out_reason_of(content_source::fault refused);

// A replacement's refusal of its new content at `path`, in the replacement's
// words; nothing when the content can be used.
step_result refuse_replacement_source(const content_source& source, const std::string& path);

// REWRITE.001 in work_dir, the image being rewritten: a staged file, closed
// and removed unless it was moved over the image when its owner goes.
class rewrite_file : public staged_file {
 public:
  rewrite_file();
  // Creates it; false when that fails (logged when something is in the way).
  [[nodiscard]] bool open();
};

// ---- Relocation ----------------------------------------------------------------

// Sectors opened in the image before old sector `at`: everything from `at`
// on lies `sectors` further on.
struct gap {
  std::uint32_t at = 0;
  std::uint32_t sectors = 0;
};

// A record whose extent or data length is set rather than moved.
struct record_override {
  std::uint32_t directory = 0;  // number of the directory that holds it
  std::uint32_t offset = 0;     // where it starts in that directory's extent
  std::optional<std::uint32_t> extent;
  std::optional<std::uint32_t> data_length;
};

// Everything a rewrite changes, decided before anything is written.
struct rewrite_plan {
  std::vector<gap> gaps;  // in order of `at`
  // Old sectors [at, at + sectors) left out of the rewritten image (the tail
  // of a file that shrank): everything behind them moves back. In order of
  // `at`, apart from each other and from the gaps.
  std::vector<gap> cuts;
  std::vector<record_override> overrides;
  // A directory written from these records (extents already at their new
  // places) instead of its old ones; 0 for none.
  std::uint32_t rebuilt_directory = 0;
  std::vector<std::uint8_t> rebuilt_records;
  // Every directory record pointing at the rebuilt directory carries its new
  // length (its record in its parent, the ".." of its subdirectories).
  std::uint32_t rebuilt_length = 0;

  // Where old sector `sector` lies in the rewritten image.
  std::uint32_t moved(std::uint32_t sector) const;
  std::uint32_t added_sectors() const;
  std::uint32_t removed_sectors() const;
};

// Writes into `target` the image on `source` rewritten by `plan`: every
// sector copied to its new place, the directory records and both path
// tables pointing there, the Volume Space Size, the boot catalog's Load RBA.
// The gaps are left for the caller to fill. With `alongside`, the sectors
// are copied on a thread of their own while `alongside` runs on the
// caller's; it must log nothing and use neither `source` nor `target`, whose
// transfers are the copy's until it ends.
step_result alter_entities(const rewrite_plan& plan, const image_tree& tree, int source, int target,
                           const std::function<void()>& alongside = {});

// Applies the plan to the records of directory number `directory` of `tree`,
// held in `records` (its old extent's bytes).
void fix_dir_records(std::vector<std::uint8_t>& records, std::uint32_t directory, const rewrite_plan& plan,
                     const image_tree& tree);

// Moves the extents of a path table's records, held in `table`.
void fix_path_table(std::vector<std::uint8_t>& table, const rewrite_plan& plan, bool big_endian);

// Copies `length` bytes from byte `from` of `source` to byte `to` of
// `target`, in large transfers. With `complete` the last sector written is
// filled up with zero bytes. A short read abandons: `what` names the source.
step_result copy_sectors(int source, std::uint64_t from, int target, std::uint64_t to, std::uint64_t length,
                         bool complete, const char* what);

// ---- Replacement and insertion -------------------------------------------------

// Writes into REWRITE.001 the image on `image`, whose tree is `tree`, with
// the file at `image_path` holding the bytes of `source_path`.
step_result replace_file(int image, const image_tree& tree, const std::string& image_path,
                         const std::string& source_path, rewrite_file& rewrite);

// Writes into REWRITE.001 the image on `image`, whose tree is `tree`, with
// the file `source_path` added to `directory`, its data right behind the file
// `after_path`.
step_result insert_file(int image, const image_tree& tree, const std::string& directory,
                        const std::string& source_path, const std::string& after_path, rewrite_file& rewrite);

// Writes REWRITE.001 through to the disk, checks it and renames it over
// `image_path`, all by the file this run holds. `old` is what the reading of
// the old image found: the fields outside the standard it had, the new one
// may keep.
step_result Update(rewrite_file& rewrite, const std::string& image_path, const image_facts& old);

// Writes the six-line build list of an update: 0, or 1 when it could not be
// written (logged).
[[nodiscard]] int CreateFileForUpdate(const char* source_path, const char* list_path);

// ---- The flows -----------------------------------------------------------------

// The build list reader's insert or replace line (see image_change): the
// image the build state names is read, rewritten into REWRITE.001 and
// swapped in. A failure on the way abandons the change: its message is
// reported, REWRITE.001 removed and the image left as it was.
cfg_outcome change_image(const std::string& source, const std::string& directory, int line);

// UpdateIsoImage once the model is reset, the partition snapshot written and
// work_dir set: the build list of the update, carried out. The answer is the
// export's.
int update_iso_image(const char* local_file);
