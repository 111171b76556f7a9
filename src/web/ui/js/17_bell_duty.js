// Bell and duty tables.
// Its screens come with their feature; until then the page shows the view frames.
