// Continuous card enrolment.
// Its screens come with their feature; until then the page shows the view frames.
