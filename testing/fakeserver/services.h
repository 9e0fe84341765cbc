// The services of the test server, one class (and one file) per service. Each
// method keeps the meaning the service gives it; the credential was checked by
// the server's interceptor, and Caller resolves it again to the subject.
#ifndef VN_TESTING_FAKESERVER_SERVICES_H_
#define VN_TESTING_FAKESERVER_SERVICES_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/issue.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/server.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

// The git imports of the repository service and their test faults
// (git_import.h).
class GitImports;
std::shared_ptr<GitImports> NewGitImports();

// The bearer token of a call ("authorization: Bearer <token>"), or "".
std::string BearerToken(const rpc::Metadata& md);
// The caller of a call; nullopt for a call without a (valid) credential.
std::optional<Principal> Caller(Model& m, const rpc::ServerContext& ctx);
// The caller, or Unauthenticated.
Result<Principal> RequireCaller(Model& m, const rpc::ServerContext& ctx);

// Who may see a repository path: the slice it is read through (when given) or
// the account that owns it. Fails with NotFound, PermissionDenied or
// Unauthenticated.
// The path that the commit moved to `path` (a path it removed whose entry is
// the same, or for files the most similar content); nullopt when the commit
// did not move anything there.
std::optional<std::string> MovedFrom(const Model& m, const pb::Commit& c,
                                     std::string_view path);

Status CheckReadAccess(Model& m, const std::optional<Principal>& who,
                       const pb::SliceRef* slice, std::string_view path);
// Whether a listing shows the entry at path: readable, or a folder on the way
// to something readable.
bool ListingShows(Model& m, const std::optional<Principal>& who,
                  const pb::SliceRef* slice, std::string_view path);

// The most content bytes one upload message or one ReadFiles answer carries:
// more is refused with ResourceExhausted, and the client streams it or reads
// the files one by one.
inline constexpr size_t kMaxMessageContent = 4 << 20;

class AuthService : public pb::AuthServiceServer {
 public:
  explicit AuthService(State& state) : state_(state) {}
#define VN_FAKESERVER_UNARY(M)                       \
  Result<pb::M##Response> M(rpc::ServerContext& ctx, \
                            const pb::M##Request& req) override;
  VN_FAKESERVER_UNARY(StartCliLogin)
  VN_FAKESERVER_UNARY(PollCliLogin)
  VN_FAKESERVER_UNARY(CompleteCliLogin)
  VN_FAKESERVER_UNARY(GetAuthStatus)
  VN_FAKESERVER_UNARY(CheckUsernameAvailable)
  VN_FAKESERVER_UNARY(ChooseUsername)
  VN_FAKESERVER_UNARY(RegisterAgent)
  VN_FAKESERVER_UNARY(ListPendingClaims)
  VN_FAKESERVER_UNARY(AcceptClaim)
  VN_FAKESERVER_UNARY(ListOwnedAgents)
  VN_FAKESERVER_UNARY(ListApiKeys)
  VN_FAKESERVER_UNARY(CreateApiKey)
  VN_FAKESERVER_UNARY(RevokeApiKey)
  VN_FAKESERVER_UNARY(CreateOrganization)
  VN_FAKESERVER_UNARY(ListAccountMembers)
  VN_FAKESERVER_UNARY(SetAccountMember)
  VN_FAKESERVER_UNARY(RemoveAccountMember)
  VN_FAKESERVER_UNARY(InviteAccountMember)
  VN_FAKESERVER_UNARY(ListAccountInvitations)
  VN_FAKESERVER_UNARY(ListMyInvitations)
  VN_FAKESERVER_UNARY(RespondToInvitation)
  VN_FAKESERVER_UNARY(CancelAccountInvitation)
  VN_FAKESERVER_UNARY(CreateDelegatedAgent)
  VN_FAKESERVER_UNARY(CreateAgentInvite)
  VN_FAKESERVER_UNARY(ListAgentInvites)
  VN_FAKESERVER_UNARY(JoinAgentInvite)
  VN_FAKESERVER_UNARY(ListGroups)
#undef VN_FAKESERVER_UNARY
  Result<pb::AccountProfile> GetAccountProfile(
      rpc::ServerContext& ctx,
      const pb::GetAccountProfileRequest& req) override;
  Result<pb::AccountProfile> UpdateAccountProfile(
      rpc::ServerContext& ctx,
      const pb::UpdateAccountProfileRequest& req) override;
  Result<pb::AccountProfile> SetAccountAvatar(
      rpc::ServerContext& ctx, const pb::SetAccountAvatarRequest& req) override;
  Result<pb::Empty> RevokeAgentInvite(
      rpc::ServerContext& ctx,
      const pb::RevokeAgentInviteRequest& req) override;
  Result<pb::AccountGroup> CreateGroup(
      rpc::ServerContext& ctx, const pb::CreateGroupRequest& req) override;
  Result<pb::AccountGroup> GetGroup(rpc::ServerContext& ctx,
                                    const pb::GetGroupRequest& req) override;
  Result<pb::Empty> DeleteGroup(rpc::ServerContext& ctx,
                                const pb::DeleteGroupRequest& req) override;
  Result<pb::AccountGroup> AddGroupMember(
      rpc::ServerContext& ctx, const pb::AddGroupMemberRequest& req) override;
  Result<pb::AccountGroup> RemoveGroupMember(
      rpc::ServerContext& ctx,
      const pb::RemoveGroupMemberRequest& req) override;
  Result<pb::GitHubIdentity> SetGitHubIdentity(
      rpc::ServerContext& ctx,
      const pb::SetGitHubIdentityRequest& req) override;
  Result<pb::GitHubIdentity> GetGitHubIdentity(
      rpc::ServerContext& ctx,
      const pb::GetGitHubIdentityRequest& req) override;
  Result<pb::Empty> DeleteGitHubIdentity(
      rpc::ServerContext& ctx,
      const pb::DeleteGitHubIdentityRequest& req) override;

 private:
  State& state_;
};

class SliceService : public pb::SliceServiceServer {
 public:
  explicit SliceService(State& state) : state_(state) {}
  Result<pb::Slice> CreateSlice(rpc::ServerContext& ctx,
                                const pb::CreateSliceRequest& req) override;
  Result<pb::Slice> ResolveSlice(rpc::ServerContext& ctx,
                                 const pb::ResolveSliceRequest& req) override;
  Result<pb::Slice> GetSlice(rpc::ServerContext& ctx,
                             const pb::GetSliceRequest& req) override;
  Result<pb::ListSlicesResponse> ListSlices(
      rpc::ServerContext& ctx, const pb::ListSlicesRequest& req) override;
  Result<pb::ListSliceDefinitionVersionsResponse> ListSliceDefinitionVersions(
      rpc::ServerContext& ctx,
      const pb::ListSliceDefinitionVersionsRequest& req) override;
  Result<pb::SliceDefinition> UpdateSliceDefinition(
      rpc::ServerContext& ctx,
      const pb::UpdateSliceDefinitionRequest& req) override;
  Result<pb::DeleteSliceResponse> DeleteSlice(
      rpc::ServerContext& ctx, const pb::DeleteSliceRequest& req) override;
  Result<pb::Slice> RenameSlice(rpc::ServerContext& ctx,
                                const pb::RenameSliceRequest& req) override;
  Result<pb::Slice> SetSliceArchived(
      rpc::ServerContext& ctx, const pb::SetSliceArchivedRequest& req) override;
  Result<pb::Slice> SetSliceDescription(
      rpc::ServerContext& ctx,
      const pb::SetSliceDescriptionRequest& req) override;
  Result<pb::Slice> SetSliceMergeOnSubmit(
      rpc::ServerContext& ctx,
      const pb::SetSliceMergeOnSubmitRequest& req) override;
  Result<pb::ListSliceMembersResponse> ListSliceMembers(
      rpc::ServerContext& ctx, const pb::ListSliceMembersRequest& req) override;
  Result<pb::SliceMember> SetSliceMember(
      rpc::ServerContext& ctx, const pb::SetSliceMemberRequest& req) override;
  Result<pb::Empty> RemoveSliceMember(
      rpc::ServerContext& ctx,
      const pb::RemoveSliceMemberRequest& req) override;
  Result<pb::ListSharedSlicesResponse> ListSharedSlices(
      rpc::ServerContext& ctx, const pb::ListSharedSlicesRequest& req) override;

  // Runner pools of slices and accounts, and the secrets of one slice
  // (slice_settings_service.cc).
  Result<pb::Slice> SetSliceCIDaemon(
      rpc::ServerContext& ctx, const pb::SetSliceCIDaemonRequest& req) override;
  Result<pb::AccountCIDaemonsResponse> GetAccountCIDaemons(
      rpc::ServerContext& ctx,
      const pb::GetAccountCIDaemonsRequest& req) override;
  Result<pb::AccountCIDaemonsResponse> SetAccountCIDaemon(
      rpc::ServerContext& ctx,
      const pb::SetAccountCIDaemonRequest& req) override;
  Result<pb::Empty> SetSliceSecret(
      rpc::ServerContext& ctx, const pb::SetSliceSecretRequest& req) override;
  Result<pb::Empty> DeleteSliceSecret(
      rpc::ServerContext& ctx,
      const pb::DeleteSliceSecretRequest& req) override;
  Result<pb::ListSliceSecretsResponse> ListSliceSecrets(
      rpc::ServerContext& ctx, const pb::ListSliceSecretsRequest& req) override;

  // Git mirrors and tags (slice_mirror_service.cc).
  Result<pb::SliceGitMirror> GetSliceGitMirror(
      rpc::ServerContext& ctx,
      const pb::GetSliceGitMirrorRequest& req) override;
  Result<pb::SliceGitMirror> SetSliceGitMirror(
      rpc::ServerContext& ctx,
      const pb::SetSliceGitMirrorRequest& req) override;
  Result<pb::Empty> DeleteSliceGitMirror(
      rpc::ServerContext& ctx,
      const pb::DeleteSliceGitMirrorRequest& req) override;
  Result<pb::SliceGitMirror> PushSliceGitMirror(
      rpc::ServerContext& ctx,
      const pb::PushSliceGitMirrorRequest& req) override;
  Result<pb::Tag> CreateTag(rpc::ServerContext& ctx,
                            const pb::CreateTagRequest& req) override;
  Result<pb::ListTagsResponse> ListTags(
      rpc::ServerContext& ctx, const pb::ListTagsRequest& req) override;

 private:
  State& state_;
};

// The slice once the caller holds min_role on it and, with manage, also owns
// or administers its account (PermissionDenied otherwise).
Result<SliceRec*> SliceForCaller(Model& m, const Principal& who,
                                 const pb::SliceRef& ref,
                                 std::string_view min_role, bool manage);

class RepositoryService : public pb::RepositoryServiceServer {
 public:
  explicit RepositoryService(State& state) : state_(state) {}
  Result<pb::ResolvePathResponse> ResolvePath(
      rpc::ServerContext& ctx, const pb::ResolvePathRequest& req) override;
  Result<pb::ListDirectoryResponse> ListDirectory(
      rpc::ServerContext& ctx, const pb::ListDirectoryRequest& req) override;
  Result<pb::ReadTreesResponse> ReadTrees(
      rpc::ServerContext& ctx, const pb::ReadTreesRequest& req) override;
  Result<pb::ReadFileResponse> ReadFile(
      rpc::ServerContext& ctx, const pb::ReadFileRequest& req) override;
  Result<pb::ReadFilesResponse> ReadFiles(
      rpc::ServerContext& ctx, const pb::ReadFilesRequest& req) override;
  Result<pb::Commit> GetCommit(rpc::ServerContext& ctx,
                               const pb::GetCommitRequest& req) override;
  Result<pb::ResolveCommitResponse> ResolveCommit(
      rpc::ServerContext& ctx, const pb::ResolveCommitRequest& req) override;
  Result<pb::Ref> GetRef(rpc::ServerContext& ctx,
                         const pb::GetRefRequest& req) override;
  Result<pb::ListCommitsResponse> ListCommits(
      rpc::ServerContext& ctx, const pb::ListCommitsRequest& req) override;
  Result<pb::BlameFileResponse> BlameFile(
      rpc::ServerContext& ctx, const pb::BlameFileRequest& req) override;
  Status Checkout(rpc::ServerContext& ctx, const pb::CheckoutRequest& req,
                  pb::RepositoryService_CheckoutServer& stream) override;
  Result<pb::SearchCodeResponse> SearchCode(
      rpc::ServerContext& ctx, const pb::SearchCodeRequest& req) override;
  // Git imports (git_import.cc): the batched import of a client that reads
  // git itself, and the import the server fetches (git_import_stream.cc).
  Result<pb::BeginGitImportResponse> BeginGitImport(
      rpc::ServerContext& ctx, const pb::BeginGitImportRequest& req) override;
  Result<pb::ImportGitCommitBatchResponse> ImportGitCommitBatch(
      rpc::ServerContext& ctx,
      const pb::ImportGitCommitBatchRequest& req) override;
  Result<pb::CompleteGitImportResponse> CompleteGitImport(
      rpc::ServerContext& ctx,
      const pb::CompleteGitImportRequest& req) override;
  Result<pb::ImportGitRepositoryResponse> ImportGitRepository(
      rpc::ServerContext& ctx,
      const pb::ImportGitRepositoryRequest& req) override;
  Status ImportGitRepositoryStream(
      rpc::ServerContext& ctx, const pb::ImportGitRepositoryRequest& req,
      pb::RepositoryService_ImportGitRepositoryStreamServer& stream) override;
  GitImports& imports() { return *imports_; }

  // Entries per entries part of a checkout stream, and the content bytes
  // gathered into one contents part (a larger content goes alone).
  static constexpr int kCheckoutEntryBatch = 1000;
  static constexpr size_t kCheckoutContentBatch = 1 << 20;

 private:
  State& state_;
  std::shared_ptr<GitImports> imports_ = NewGitImports();
};

class BlobService : public pb::BlobServiceServer {
 public:
  explicit BlobService(State& state) : state_(state) {}
  Result<pb::GetBlobStatusResponse> GetBlobStatus(
      rpc::ServerContext& ctx, const pb::GetBlobStatusRequest& req) override;
  Result<pb::UploadBlobResponse> UploadBlob(
      rpc::ServerContext& ctx, const pb::UploadBlobRequest& req) override;
  Result<pb::UploadBlobsResponse> UploadBlobs(
      rpc::ServerContext& ctx, const pb::UploadBlobsRequest& req) override;
  Status UploadBlobStream(
      rpc::ServerContext& ctx,
      pb::BlobService_UploadBlobStreamServer& stream) override;
  Status ReadBlobStream(rpc::ServerContext& ctx,
                        const pb::ReadBlobStreamRequest& req,
                        pb::BlobService_ReadBlobStreamServer& stream) override;

  static constexpr size_t kReadChunkBytes = 1 << 20;

 private:
  State& state_;
};

// Issues of slices and their comments. Anyone who can read a slice opens and
// comments on its issues; its author or a writer of the slice changes one.
class IssueService : public pb::IssueServiceServer {
 public:
  explicit IssueService(State& state) : state_(state) {}
  Result<pb::Issue> CreateIssue(rpc::ServerContext& ctx,
                                const pb::CreateIssueRequest& req) override;
  Result<pb::ListIssuesResponse> ListIssues(
      rpc::ServerContext& ctx, const pb::ListIssuesRequest& req) override;
  Result<pb::Issue> UpdateIssue(rpc::ServerContext& ctx,
                                const pb::UpdateIssueRequest& req) override;
  Result<pb::IssueComment> CreateIssueComment(
      rpc::ServerContext& ctx,
      const pb::CreateIssueCommentRequest& req) override;
  Result<pb::ListIssueCommentsResponse> ListIssueComments(
      rpc::ServerContext& ctx,
      const pb::ListIssueCommentsRequest& req) override;

 private:
  struct Stored {
    pb::Issue issue;
    std::vector<pb::IssueComment> comments;  // oldest first
  };
  State& state_;
  // Oldest first; guarded by the state's mutex (every method runs inside
  // State::With).
  std::vector<Stored> issues_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_SERVICES_H_
