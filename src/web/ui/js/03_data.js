// Dashboard data: the overview, the to-do list and the catalog of groups, controllers and time zones.
// Its screens come with their feature; until then the page shows the view frames.
async function loadCatalog() {
  const j = await getJson('/api/access').catch(() => null);
  if (j && j.ok) CATALOG = Object.assign({ groups: [], devices: [] }, j);
  return CATALOG;
}
async function loadOverview() {}
