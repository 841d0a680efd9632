'use strict';
// The test peer announces nothing on the network: rtpmidi carries on as without the module.
throw new Error('avahi_pub is left out of the test peer');
