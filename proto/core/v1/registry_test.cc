/*
 * Checks the schemas of vornwell.core.v1 as the generated descriptor pool holds them, and then how
 * their messages behave on the wire and in JSON. Lookups by name go through Pool, which registers
 * the schemas before it hands out the pool. Files is the table of what each schema file should
 * declare: one test compares the descriptors with it and adds up totals, and another walks it to
 * check method paths. The remaining tests encode, decode, clear or print single messages.
 */
#include "proto/core/v1/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "proto/core/v1/common.pb.h"
#include "proto/core/v1/repository.pb.h"

namespace vn::proto {
namespace {

namespace pb = ::google::protobuf;
namespace v1 = ::vornwell::core::v1;

// Registering on every call lets a test run alone or in any order, without relying on an earlier
// one to have filled the pool.
const pb::DescriptorPool& Pool() {
  RegisterCoreSchemas();
  return *pb::DescriptorPool::generated_pool();
}

// What one schema file should declare. Names leave out the directory and the suffix, which Path
// adds. Imports and services are compared by position, so they must stand in the order of the
// schema file. The messages count covers top-level messages only; map_entries counts the nested
// types that protobuf generates for map fields.
struct FileFacts {
  std::string name;
  std::vector<std::string> imports;
  int messages;
  int map_entries;
  std::vector<std::pair<std::string, int>> services;  // name, methods
};

const std::vector<FileFacts>& Files() {
  // Built on first use and deliberately kept until the process ends, so no destructor runs at
  // exit.
  static const auto* files = new std::vector<FileFacts>{
      {"agent", {"runner"}, 0, 0, {{"AgentService", 8}}},
      {"auth", {"common"}, 77, 0, {{"AuthService", 39}}},
      {"automation",
       {"changeset", "check", "common"},
       48,
       10,
       {{"AutomationService", 10}, {"AutomationRunService", 14}}},
      {"blob", {"common"}, 12, 0, {{"BlobService", 5}}},
      {"changeset",
       {"common"},
       78,
       0,
       {{"ChangesetService", 27}, {"ChangesetStackService", 9}}},
      {"check", {"common"}, 12, 0, {{"CheckService", 6}}},
      {"codeintel", {"common"}, 11, 0, {{"CodeIntelService", 5}}},
      {"common", {}, 4, 0, {}},
      {"issue", {"common"}, 11, 0, {{"IssueService", 6}}},
      {"notification",
       {"auth", "automation", "changeset", "check"},
       8,
       0,
       {{"NotificationService", 4}}},
      {"release", {"common"}, 10, 0, {{"ReleaseService", 7}}},
      {"repository",
       {"changeset", "common", "slice"},
       47,
       0,
       {{"RepositoryService", 18}}},
      {"runner", {"common", "notification"}, 32, 2, {{"RunnerService", 8}}},
      {"secret", {"common"}, 12, 2, {{"SecretService", 7}}},
      {"slice", {"common"}, 45, 0, {{"SliceService", 27}}},
      {"workspace", {"changeset", "common"}, 11, 0, {{"WorkspaceService", 4}}},
  };
  return *files;
}

std::string Path(const std::string& name) {
  return "proto/core/v1/" + name + ".proto";
}

// The kind of a field as the schema tables count it.
std::string FieldShape(const pb::FieldDescriptor& f) {
  // This test has to come first: underneath, a map is a repeated message field and would otherwise
  // be counted as "repeated message".
  if (f.is_map()) {
    const auto* entry = f.message_type();
    // An entry holds the key as field 0 and the value as field 1. A map of other types fails these
    // checks, though the same text is still returned.
    EXPECT_EQ(entry->field(0)->type(), pb::FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(entry->field(1)->type(), pb::FieldDescriptor::TYPE_STRING);
    return "map<string, string>";
  }
  std::string base;
  switch (f.type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
      base = "message";
      break;
    case pb::FieldDescriptor::TYPE_ENUM:
      // Enums are counted by full name, each under its own key, while all message types share one.
      base = f.enum_type()->full_name();
      break;
    default:
      base = f.type_name();
  }
  return f.is_repeated() ? "repeated " + base : base;
}

// Compares each file with its row, then the sums over all files with fixed totals, so a schema
// change has to be entered in both places. A message added to blob, for example, raises its 12 in
// Files and the 418 below, and its fields change the counts in shapes.
TEST(CoreSchemas, RegistryHoldsEveryDeclaration) {
  const auto& pool = Pool();
  std::map<std::string, int> shapes;
  int messages = 0, map_entries = 0, enums = 0, services = 0, optionals = 0,
      oneofs = 0;
  std::map<std::string, int> kinds;  // streaming kind -> methods
  std::map<std::string, std::pair<std::set<int>, std::set<std::string>>>
      reserved;
  std::set<std::string> names;
  for (const auto& facts : Files()) {
    SCOPED_TRACE(facts.name);
    const pb::FileDescriptor* file = pool.FindFileByName(Path(facts.name));
    // Stops the test here, since everything below dereferences file.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "vornwell.core.v1");
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) {
      imports.push_back(file->dependency(i)->name());
    }
    std::vector<std::string> want_imports;
    for (const auto& i : facts.imports) want_imports.push_back(Path(i));
    EXPECT_EQ(imports, want_imports);
    EXPECT_EQ(file->extension_count(), 0);

    EXPECT_EQ(file->message_type_count(), facts.messages);
    int file_entries = 0;
    for (int m = 0; m < file->message_type_count(); ++m) {
      const pb::Descriptor* msg = file->message_type(m);
      // The set spans all files, so a message name used twice is caught even across files. The
      // reserved map below relies on this, as it is keyed by the short name.
      EXPECT_TRUE(names.insert(msg->name()).second) << msg->name();
      EXPECT_EQ(msg->enum_type_count(), 0);
      for (int n = 0; n < msg->nested_type_count(); ++n) {
        const pb::Descriptor* entry = msg->nested_type(n);
        // Map entries are the only nested types allowed, so file_entries equals the number of map
        // fields. Across the files that gives 14, the same as the count for "map<string, string>"
        // in shapes.
        EXPECT_TRUE(entry->options().map_entry()) << entry->full_name();
        EXPECT_EQ(entry->field(0)->number(), 1);
        EXPECT_EQ(entry->field(1)->number(), 2);
        ++file_entries;
      }
      for (int i = 0; i < msg->field_count(); ++i) {
        const pb::FieldDescriptor* f = msg->field(i);
        ++shapes[FieldShape(*f)];
        if (f->has_optional_keyword()) ++optionals;
      }
      // Protobuf wraps each proto3 optional field in a synthetic oneof. Counting only the real
      // ones keeps the 15 optional fields out of this total of 4.
      oneofs += msg->real_oneof_decl_count();
      for (int r = 0; r < msg->reserved_range_count(); ++r) {
        // The end of a descriptor's reserved range is exclusive: reserving number 3 alone gives
        // start 3 and end 4, and the loop adds just 3.
        for (int n = msg->reserved_range(r)->start;
             n < msg->reserved_range(r)->end; ++n) {
          reserved[msg->name()].first.insert(n);
        }
      }
      for (int r = 0; r < msg->reserved_name_count(); ++r) {
        reserved[msg->name()].second.insert(msg->reserved_name(r));
      }
    }
    EXPECT_EQ(file_entries, facts.map_entries);
    messages += file->message_type_count();
    map_entries += file_entries;
    enums += file->enum_type_count();

    // A mismatch must stop the test, because the loop indexes facts.services by the file's own
    // service count.
    ASSERT_EQ(file->service_count(), static_cast<int>(facts.services.size()));
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* svc = file->service(s);
      EXPECT_EQ(svc->name(), facts.services[s].first);
      EXPECT_EQ(svc->method_count(), facts.services[s].second);
      ++services;
      for (int i = 0; i < svc->method_count(); ++i) {
        const pb::MethodDescriptor* m = svc->method(i);
        // The two streaming flags give four kinds; a kind seen for the first time starts from zero
        // in the map.
        ++kinds[m->client_streaming()
                    ? (m->server_streaming() ? "bidi" : "client")
                    : (m->server_streaming() ? "server" : "unary")];
      }
    }
  }
  EXPECT_EQ(messages, 418);
  EXPECT_EQ(map_entries, 14);
  EXPECT_EQ(enums, 1);
  EXPECT_EQ(services, 17);
  // The four kinds add up to 204 methods, the number of distinct paths that the next test expects.
  EXPECT_EQ(kinds,
            (std::map<std::string, int>{
                {"unary", 196}, {"server", 5}, {"client", 1}, {"bidi", 2}}));
  EXPECT_EQ(shapes, (std::map<std::string, int>{
                        {"string", 1166},
                        {"repeated string", 93},
                        {"int32", 121},
                        {"int64", 85},
                        {"uint32", 4},
                        {"bool", 94},
                        {"bytes", 13},
                        {"message", 175},
                        {"repeated message", 114},
                        {"vornwell.core.v1.EntryKind", 1},
                        {"map<string, string>", 14},
                    }));
  EXPECT_EQ(optionals, 15);
  EXPECT_EQ(oneofs, 4);
  using Reserved = std::pair<std::set<int>, std::set<std::string>>;
  EXPECT_EQ(
      reserved,
      (std::map<std::string, Reserved>{
          {"DaemonMessage", {{3, 4}, {"event", "started"}}},
          {"ServerMessage",
           {{2, 3, 4, 6, 7, 8},
            {"start", "user_message", "cancel", "ack", "close", "reconcile"}}},
          {"SliceDefinition", {{6}, {"required_checks"}}},
          {"SliceDefinitionVersion", {{7}, {"required_checks"}}},
          {"CreateSliceRequest", {{5}, {"required_checks"}}},
      }));

  const pb::EnumDescriptor* kind =
      pool.FindEnumTypeByName("vornwell.core.v1.EntryKind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->file()->name(), Path("common"));
  EXPECT_EQ(kind->value_count(), 4);
  // The index is the zero-based place among the file's top-level messages, so TreeEntry is the
  // third of the four in common.
  EXPECT_EQ(v1::TreeEntry::descriptor()->index(), 2);
}

TEST(CoreSchemas, MethodPathsComeFromThePool) {
  const auto& pool = Pool();
  std::set<std::string> paths;
  for (const auto& facts : Files()) {
    const pb::FileDescriptor* file = pool.FindFileByName(Path(facts.name));
    ASSERT_NE(file, nullptr);
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* svc = file->service(s);
      for (int i = 0; i < svc->method_count(); ++i) {
        const pb::MethodDescriptor* m = svc->method(i);
        std::string path = "/" + svc->full_name() + "/" + m->name();
        // This is the form a gRPC request path takes: slash, full service name, slash, method.
        EXPECT_EQ(path, "/vornwell.core.v1." + svc->name() + "/" + m->name());
        // The pool separates service and method with a dot instead of a slash. Comparing pointers
        // shows that the name leads to this very descriptor.
        EXPECT_EQ(pool.FindMethodByName(svc->full_name() + "." + m->name()), m);
        paths.insert(path);
      }
    }
  }
  // The set drops duplicates, so the count also shows that no two methods share a path.
  EXPECT_EQ(paths.size(), 204u);
  for (const char* path : {"/vornwell.core.v1.ChangesetStackService/GetStack",
                           "/vornwell.core.v1.RepositoryService/Checkout",
                           "/vornwell.core.v1.AgentService/Connect",
                           "/vornwell.core.v1.AutomationRunService/StartRun"}) {
    EXPECT_TRUE(paths.count(path)) << path;
  }
}

TEST(CoreSchemas, ChoiceKeepsOnlyTheLastMember) {
  v1::CheckoutResponse resp;
  resp.mutable_header()->set_commit_id("sha256:abc");
  resp.mutable_entries();  // set while empty: still the member that counts
  EXPECT_EQ(resp.part_case(), v1::CheckoutResponse::kEntries);
  EXPECT_FALSE(resp.has_header());
  // Reading a member that is not set gives the shared default instance, never null, so equal
  // addresses show that setting entries discarded the header.
  EXPECT_EQ(&resp.header(), &v1::CheckoutHeader::default_instance());

  v1::CheckoutResponse back;
  // A oneof member is written whenever it is set, even when empty, so the choice survives the
  // trip.
  ASSERT_TRUE(back.ParseFromString(resp.SerializeAsString()));
  EXPECT_EQ(back.part_case(), v1::CheckoutResponse::kEntries);
  EXPECT_EQ(back.entries().entries_size(), 0);
}

TEST(CoreSchemas, PresenceSurvivesTheWire) {
  // A present but empty sub-message is written and reads back as present.
  v1::ResolvePathResponse with_entry;
  with_entry.mutable_entry();
  v1::ResolvePathResponse back;
  ASSERT_TRUE(back.ParseFromString(with_entry.SerializeAsString()));
  EXPECT_TRUE(back.has_entry());
  EXPECT_TRUE(v1::ActorAttribution().SerializeAsString().empty());

  // Implicit presence: empty text and unset are the same bytes.
  v1::GetRefRequest empty_ref;
  empty_ref.set_ref_name("");
  EXPECT_EQ(empty_ref.SerializeAsString(),
            v1::GetRefRequest().SerializeAsString());

  // An optional field set to its zero value is sent; unset is not.
  v1::ResolveCommitRequest unset;
  EXPECT_TRUE(unset.SerializeAsString().empty());
  v1::ResolveCommitRequest set_false;
  set_false.set_follow_moves(false);
  const std::string wire = set_false.SerializeAsString();
  // 0x28 is the tag of field 5 with wire type 0 (5 * 8 + 0 = 40), and the zero byte is false. The
  // explicit length is needed because a string built from the bare literal would stop before the
  // zero byte.
  EXPECT_EQ(wire, std::string("\x28\x00", 2));
  v1::ResolveCommitRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_TRUE(decoded.has_follow_moves());
  EXPECT_FALSE(decoded.follow_moves());
}

// Bytes of one length-delimited field.
std::string LengthField(int number, const std::string& value) {
  std::string out;
  pb::io::StringOutputStream stream(&out);
  pb::io::CodedOutputStream coded(&stream);
  // The low three bits hold wire type 2, length-delimited. Number 15 gives 15 * 8 + 2 = 122, which
  // still fits in one byte.
  coded.WriteTag(static_cast<uint32_t>(number << 3 | 2));
  coded.WriteVarint32(static_cast<uint32_t>(value.size()));
  coded.WriteString(value);
  return out;
}

TEST(CoreSchemas, UnknownFieldsAreKeptAndWrittenBack) {
  struct Case {
    std::string message;
    std::string wire;
  };
  // Known fields first and in number order, so that re-encoding must give the
  // same bytes back.
  const Case cases[] = {
      {"vornwell.core.v1.TreeEntry",
       LengthField(1, "/acme/a") + LengthField(15, "future")},
      // Number 3 is reserved in DaemonMessage.
      {"vornwell.core.v1.DaemonMessage", LengthField(3, "old event")},
      {"vornwell.core.v1.ServerMessage",
       LengthField(1, "") + LengthField(7, "closed")},
  };
  const auto& pool = Pool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const pb::Descriptor* desc = pool.FindMessageTypeByName(c.message);
    ASSERT_NE(desc, nullptr);
    // Creating the message from its descriptor lets one loop handle different types. New passes
    // ownership to the caller, hence the unique_ptr.
    std::unique_ptr<pb::Message> msg(
        pb::MessageFactory::generated_factory()->GetPrototype(desc)->New());
    ASSERT_TRUE(msg->ParseFromString(c.wire));
    // Without this check the byte comparison would also pass if the schema declared the extra
    // number as an ordinary field.
    EXPECT_FALSE(msg->GetReflection()->GetUnknownFields(*msg).empty());
    EXPECT_EQ(msg->SerializeAsString(), c.wire);
  }
}

TEST(CoreSchemas, ResetAfterFailedDecodeEqualsNew) {
  v1::CheckoutEntries entries;
  // The outer tag and length are well formed; the fault lies in the two content bytes. In a
  // varint, 0xff says that another byte follows, and the data ends before one without that mark.
  EXPECT_FALSE(entries.ParseFromString(LengthField(1, "\xff\xff")));
  // A failed parse can leave part of the data in the message, so it has to be cleared before it is
  // used again.
  entries.Clear();
  EXPECT_TRUE(entries.SerializeAsString().empty());
  EXPECT_EQ(entries.entries_size(), 0);
}

// With declared_names set, a field prints as content_hash rather than contentHash. A printing
// failure is recorded against the running test, and the caller still gets a string.
std::string Json(const pb::Message& msg, bool declared_names = false) {
  pb::util::JsonPrintOptions options;
  options.preserve_proto_field_names = declared_names;
  std::string out;
  EXPECT_TRUE(pb::util::MessageToJsonString(msg, &out, options).ok());
  return out;
}

TEST(CoreSchemas, OpenEnumKeepsUnnamedNumbers) {
  v1::TreeEntry entry;
  // Proto3 enums are open: 7 has no name in EntryKind, yet it must pass through unchanged. JSON
  // then prints the bare number, for want of a name.
  entry.set_kind(static_cast<v1::EntryKind>(7));
  v1::TreeEntry back;
  ASSERT_TRUE(back.ParseFromString(entry.SerializeAsString()));
  EXPECT_EQ(back.kind(), 7);
  EXPECT_EQ(back.SerializeAsString(), entry.SerializeAsString());
  EXPECT_EQ(v1::EntryKind_Name(v1::ENTRY_KIND_FILE), "ENTRY_KIND_FILE");
  EXPECT_EQ(Json(back), R"({"kind":7})");
}

TEST(CoreSchemas, TreeEntryJson) {
  v1::TreeEntry entry;
  entry.set_path("/acme/a.txt");
  entry.set_kind(v1::ENTRY_KIND_FILE);
  entry.set_size(12);
  // The JSON mapping writes 64-bit integers as strings, since many readers hold numbers as doubles
  // and lose precision above 2^53.
  EXPECT_EQ(Json(entry),
            R"({"path":"/acme/a.txt","kind":"ENTRY_KIND_FILE","size":"12"})");

  v1::TreeEntry hashed;
  hashed.set_content_hash("sha256:00");
  EXPECT_EQ(Json(hashed), R"({"contentHash":"sha256:00"})");
  EXPECT_EQ(Json(hashed, /*declared_names=*/true),
            R"({"content_hash":"sha256:00"})");

  struct Case {
    std::string json;
    bool ok;
  };
  // Reading is more lenient than printing: both spellings of a name, a 64-bit number with or
  // without quotes, and an enum by name or number are accepted. An unknown name such as "hash" is
  // an error under the default options.
  const Case cases[] = {
      {R"({"content_hash":"sha256:ab","size":"12"})", true},
      {R"({"contentHash":"sha256:ab","size":12})", true},
      {R"({"contentHash":"sha256:ab","kind":"ENTRY_KIND_FILE"})", true},
      {R"({"contentHash":"sha256:ab","kind":1})", true},
      {R"({"contentHash":"sha256:ab","hash":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    v1::TreeEntry read;
    EXPECT_EQ(pb::util::JsonStringToMessage(c.json, &read).ok(), c.ok);
    // The content is checked only after success, as a failed read may leave the message partly
    // filled.
    if (c.ok) {
      EXPECT_EQ(read.content_hash(), "sha256:ab");
    }
  }
}

}  // namespace
}  // namespace vn::proto
