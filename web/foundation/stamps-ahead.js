// Stamps that other clients write ahead of the clock: a phone whose clock runs fast, a hand edit,
// the year 9999. Taken as they read, such a stamp stays "the newest" for as long as it lies ahead
// and outranks everything written honestly meanwhile. A stamp ahead of the clock counts instead as
// made when this desktop first saw it; once the clock has passed it, it counts as it reads.

// A memory of first sightings, by key (an alert id, a message id).
export function stampsAhead() {
  const firstSeen = new Map(); // key -> { stamped, seenAt } in ms
  return {
    // When the stamp counts as made, in ms: `stamped` itself unless it lies ahead of `now`. A key
    // whose stamp changes is seen anew. A missing stamp (null) counts as none.
    counted(key, stamped, now) {
      if (stamped === null || stamped <= now) {
        firstSeen.delete(key);
        return stamped;
      }
      const seen = firstSeen.get(key);
      if (seen?.stamped === stamped) return seen.seenAt;
      firstSeen.set(key, { stamped, seenAt: now });
      return now;
    },
    // Only the given keys are kept: the others' records are gone for good.
    keepOnly(keys) {
      for (const key of firstSeen.keys()) if (!keys.has(key)) firstSeen.delete(key);
    },
    clear() {
      firstSeen.clear();
    },
  };
}
