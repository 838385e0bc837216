import { describe, expect, it, vi } from "vitest";
import { raiseReport, redactSecrets, reportText, type ReportsState } from "../../src/reports/report";
import { Store } from "../../src/util/store";

describe("report text", () => {
  it("has six lines without context and with an empty message", () => {
    const text = reportText(
      { source: "engine", title: "t", message: "", timestamp: Date.UTC(2026, 0, 2, 3, 4, 5) },
      "UA/1",
    );
    expect(text.split("\n")).toEqual([
      "Velmorra error report",
      "=====================",
      "Source:    engine",
      "When:      2026-01-02T03:04:05.000Z",
      "User-Agent: UA/1",
      "Message:",
    ]);
  });

  it("lists context entries that are neither null nor empty", () => {
    const text = reportText(
      {
        source: "recovery",
        title: "t",
        message: "cause: d",
        context: { cause: "x", success: false, gone: null, empty: "" },
        timestamp: 0,
      },
      "UA",
    );
    expect(text.split("\n").slice(5)).toEqual(["Context:", "  cause: x", "  success: false", "Message:", "cause: d"]);
  });

  it("never shows tokens, passwords or authorisation headers", () => {
    const leaky =
      'Authorization: Bearer abc.def.ghi {"refresh_token":"r-123","password":"hunter22"} eyJhbGciOi.eyJzdWIi.sig';
    const clean = redactSecrets(leaky);
    expect(clean).not.toMatch(/abc\.def|r-123|hunter22|eyJhbGciOi/);
  });

  it("a new report replaces the shown one and gets the current time", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const reports = new Store<ReportsState>({ current: null });
    raiseReport(reports, { source: "engine", title: "one", message: "1" });
    raiseReport(reports, { source: "javascript", title: "two", message: "2" });
    expect(reports.get().current).toMatchObject({ title: "two" });
    expect(typeof reports.get().current!.timestamp).toBe("number");
  });
});
