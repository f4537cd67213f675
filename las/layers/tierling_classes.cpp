/*
 * Maps layer codes to classes through one static table that is searched in order. make_tierling
 * returns a new instance of the first row whose type, fields and compression all match, and null
 * when no row matches. make_plain_replace_layer looks a field name up in a second table and asks
 * make_tierling for the coded replace row of that field, so it only builds classes made without
 * values of their own. A new layer class needs its own row here; if a triple appears twice, the
 * first row always wins.
 */
#include "las/layers/tierling_classes.hpp"

#include <cstring>

#include "las/layers/tierling_append.hpp"
#include "las/layers/tierling_classification.hpp"
#include "las/layers/tierling_delete.hpp"
#include "las/layers/tierling_diff.hpp"
#include "las/layers/tierling_filter_transform.hpp"
#include "las/layers/tierling_flags.hpp"
#include "las/layers/tierling_intensity_nir.hpp"
#include "las/layers/tierling_las14.hpp"
#include "las/layers/tierling_rgb.hpp"
#include "las/layers/tierling_user_data.hpp"
#include "las/layers/tierling_vlr.hpp"
#include "las/layers/tierling_z.hpp"

namespace {

// One table row: the triple as stored in the layer header, and a factory for its class.
struct LayerClass {
  U32 type, fields, compression;
  std::unique_ptr<Tierling> (*make)();
};

// Lets each row build its own class behind the common base pointer.
template <typename T>
std::unique_ptr<Tierling> make() {
  return std::make_unique<T>();
}

using namespace trl;
// Coded means pointwise compression and raw means none.
constexpr U32 kCoded = kCompressionPointwise, kRaw = kCompressionNone;

// The classification, user data, Z and RGB fields have both a coded row and a raw row, and the
// compression code picks between them; for example, (kReplace, kFieldZ, kRaw) builds
// TierlingReplaceZRaw.
const LayerClass kLayerClasses[] = {
    {kReplace, kFieldWithheld, kCoded, make<TierlingReplaceWithheldFlagCompressed>},
    {kReplace, kFieldSynthetic, kCoded, make<TierlingReplaceSyntheticFlagCompressed>},
    {kReplace, kFieldKeypoint, kCoded, make<TierlingReplaceKeypointFlagCompressed>},
    {kReplace, kFieldOverlap, kCoded, make<TierlingReplaceOverlapFlagCompressed>},
    {kReplace, kFieldClassification, kCoded, make<TierlingReplaceClassificationCompressed>},
    {kReplace, kFieldClassification, kRaw, make<TierlingReplaceClassificationRaw>},
    {kReplace, kFieldUserData, kCoded, make<TierlingReplaceUserDataCompressed>},
    {kReplace, kFieldUserData, kRaw, make<TierlingReplaceUserDataRaw>},
    {kReplace, kFieldZ, kCoded, make<TierlingReplaceZCompressed>},
    {kReplace, kFieldZ, kRaw, make<TierlingReplaceZRaw>},
    {kReplace, kFieldExtended, kCoded, make<TierlingReplaceExtendedLAS14AttributesCompressed>},
    {kReplace, kFieldIntensity, kCoded, make<TierlingReplaceIntensityCompressed>},
    {kDelete, kFieldAll, kCoded, make<TierlingDeletePointsCompressed>},
    {kAdd, kFieldRGB, kCoded, make<TierlingAddRGBCompressed>},
    {kAdd, kFieldRGB, kRaw, make<TierlingAddRGBRaw>},
    {kAdd, kFieldNIR, kCoded, make<TierlingAddNIRCompressed>},
    {kDiff, kFieldXY, kCoded, make<TierlingDiffXYCompressed>},
    {kDiff, kFieldZ, kCoded, make<TierlingDiffZCompressed>},
    {kDiff, kFieldXYZ, kCoded, make<TierlingDiffXYZCompressed>},
    {kHeader, kFieldAll, kRaw, make<TierlingChangeHeader>},
    {kAppend, kFieldAll, kRaw, make<TierlingAppendPointsRaw>},
    {kFilter, kFieldAll, kRaw, make<TierlingFilter>},
    {kTransform, kFieldAll, kRaw, make<TierlingTransform>},
    {kAddVLR, kFieldAll, kRaw, make<TierlingAddVLR>},
};

struct PlainField {
  const char* name;
  U32 fields;
};

// Names are compared exactly with strcmp, so "z" finds nothing.
const PlainField kPlainFields[] = {
    {"Z", kFieldZ},
    {"withheld_flag", kFieldWithheld},
    {"synthetic_flag", kFieldSynthetic},
    {"keypoint_flag", kFieldKeypoint},
    {"overlap_flag", kFieldOverlap},
    {"extended LAS 1.4 attributes", kFieldExtended},
};

}  // namespace

std::unique_ptr<Tierling> make_plain_replace_layer(const char* field_name) {
  for (const PlainField& field : kPlainFields) {
    // Every name in the table has a coded replace row, so a known name always yields a layer.
    if (strcmp(field.name, field_name) == 0) return make_tierling(kReplace, field.fields, kCoded);
  }
  return nullptr;
}

std::unique_ptr<Tierling> make_tierling(U32 type, U32 fields, U32 compression) {
  for (const LayerClass& c : kLayerClasses) {
    if (c.type == type && c.fields == fields && c.compression == compression) return c.make();
  }
  return nullptr;
}
