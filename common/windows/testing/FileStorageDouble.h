#pragma once

// The file-storage client as the tests see it (its part is not built yet):
// settings kept, every upload recorded with the storage it was given, and
// the id the test chose answered ("" refuses the upload).

#include <string>
#include <vector>

namespace filestoragedouble {

struct Upload {
  std::string path, id, url, container, authString;
  int authType = 0;
};
std::vector<Upload>& uploads();
// The id the next upload answers.
std::string& nextId();
// The client's own settings as the last initialize gave them.
std::string clientUrl();
void reset();

} // namespace filestoragedouble
