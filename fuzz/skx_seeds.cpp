// Writes a seed corpus for skx_fuzz: the indexes the indexer makes for a
// few generated surveys, with different cell settings.
#include <cstdio>
#include <string>

#include "las/core/bytestream_out.hpp"
#include "las/index/seekmap.hpp"
#include "las/io/lasindexer.hpp"
#include "tools/survey_generator.hpp"

// Makes six seeds in all, two point types times three cell settings, named seed_0 to seed_5 in the
// order written; a failed survey, index build, index write or file open ends the run with 1.
int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: skx_seeds <corpus dir>\n");
    return 1;
  }
  const std::string dir = argv[1];
  const std::string survey = dir + "/seed_survey.las";
  int written = 0;
  // The same survey path is rewritten for each point type, so each group of three indexes is built
  // from the survey just generated.
  for (U8 type : {U8(1), U8(6)}) {
    SurveySpec spec;
    spec.points = 20000;
    spec.point_type = type;
    if (!write_survey(spec, survey)) return 1;
    for (U32 cell_points : {50u, 400u, 4000u}) {
      LASindexBuilder::Settings settings;
      settings.cell_points = cell_points;
      Seekmap index;
      ByteStreamOutArrayLE bytes;
      if (!build_index(survey.c_str(), settings, &index) || !index.write(&bytes)) return 1;
      const std::string name = dir + "/seed_" + std::to_string(written++) + ".skx";
      FILE* file = fopen(name.c_str(), "wb");
      if (!file) return 1;
      fwrite(bytes.data(), 1, size_t(bytes.size()), file);
      fclose(file);
    }
  }
  // Reached only when every seed was made; an early return leaves the survey in the corpus
  // directory.
  remove(survey.c_str());
  return 0;
}
