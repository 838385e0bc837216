import type { PageContext } from "../state/page";
import { useStore } from "../util/store";
import { Row } from "./controls";

export function AccountSection({ ctx }: { ctx: PageContext }) {
  const client = ctx.account;
  const { record, loading } = useStore(client.store);
  if (loading) {
    return <Row title="Status">Checking your account…</Row>;
  }
  if (record === null) {
    return (
      <div class="qm-set-actions">
        <button type="button" class="qm-btn qm-btn-start" onClick={() => ctx.ui.set({ signInMode: "signup" })}>
          Create account
        </button>
        <button type="button" class="qm-btn qm-btn-ghost" onClick={() => ctx.ui.set({ signInMode: "login" })}>
          I have one — log in
        </button>
      </div>
    );
  }
  const email = typeof record.claims.email === "string" ? record.claims.email : "";
  return (
    <>
      <Row title="Email">
        <span class="qm-mono">{email}</span>
      </Row>
      <Row title="Sign out">
        <button type="button" class="qm-btn qm-btn-ghost" onClick={() => client.signOut()}>
          Log out of this account
        </button>
      </Row>
    </>
  );
}
