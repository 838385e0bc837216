import { afterEach, describe, expect, it } from "vitest";
import { accountBaseUrl } from "../../src/account";
import { ACCOUNT_API_BASE } from "../../src/config";
import { accountApiBase } from "../../src/premium/access";

describe("account addresses", () => {
  afterEach(() => {
    delete window.VELMORRA_API_URL;
  });

  it("native commands get the build's address; the window global moves only the account client", () => {
    expect(accountApiBase()).toBe(ACCOUNT_API_BASE);
    expect(accountBaseUrl()).toBe(ACCOUNT_API_BASE);
    window.VELMORRA_API_URL = "http://127.0.0.1:8123/api/";
    expect(accountBaseUrl()).toBe("http://127.0.0.1:8123/api");
    expect(accountApiBase()).toBe(ACCOUNT_API_BASE);
  });
});
