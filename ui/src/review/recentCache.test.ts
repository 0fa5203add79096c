import { recent_cache } from "./recentCache";

describe("a cache of the last objects stored", () => {
  it("keeps the values of the last ones up to its limit, once each, and drops the older ones", () => {
    const cache = recent_cache<object, number>(3);
    const keys = Array.from({ length: 5 }, () => ({}));
    keys.forEach((k, i) => cache.set(k, i));
    expect(keys.map((k) => cache.get(k))).toEqual([undefined, undefined, 2, 3, 4]);
    expect(cache.size()).toBe(3);
    // Stored again: its value changes, and it does not count twice.
    cache.set(keys[4], 40);
    expect(cache.size()).toBe(3);
    expect(keys.map((k) => cache.get(k))).toEqual([undefined, undefined, 2, 3, 40]);
    // A dropped key stored again is the newest: the oldest kept one goes.
    cache.set(keys[0], 0);
    expect(keys.map((k) => cache.get(k))).toEqual([0, undefined, undefined, 3, 40]);
  });
});
